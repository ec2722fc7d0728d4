// The listing icons built into the program.

#include "site/built_in_icons.h"

#include <gtest/gtest.h>

namespace tallowmere {
namespace {

TEST(BuiltInIcons, NamesMatchWithoutRegardToCaseAndHoldGifPictures) {
  // ASSERT ends the test on any other count, so adding an icon means updating this number and the
  // names below.
  ASSERT_EQ(BuiltInIconFiles().size(), 2u);
  for (const char* name : {"Binary.gif", "Folder.gif", "FOLDER.GIF", "binary.Gif"}) {
    SCOPED_TRACE(name);
    const std::string_view icon = BuiltInIcon(name);
    EXPECT_TRUE(icon.starts_with("GIF89a")) << "not a GIF picture";
    EXPECT_EQ(icon.back(), ';') << "a GIF ends with its trailer byte";
  }
  EXPECT_NE(BuiltInIcon("Binary.gif"), BuiltInIcon("Folder.gif"));
  // The whole name has to match: a trailing blank or a missing extension gives an empty view, as
  // no name does.
  for (const char* name : {"", "Missing.gif", "Folder.gif ", "Folder"}) {
    EXPECT_EQ(BuiltInIcon(name), "") << name;
  }
}

}  // namespace
}  // namespace tallowmere
