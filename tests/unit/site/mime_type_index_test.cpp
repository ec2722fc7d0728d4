/*
 * Checks MimeTypeIndex against LookupMimeType, the plain scan over the same two parallel tables,
 * so the scan's answers are the expected values. Hand-made shapes pin the edge cases and random
 * tables look for combinations nobody listed. Both go through one helper, which builds a fresh
 * index per table. Rebuilding a single index is tested separately, with literal answers.
 */
#include "site/mime_type_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/reference_forms.h"

namespace tallowmere {
namespace {

using Table = std::vector<std::string>;

// The index must give exactly what the scan gives, for every table a load can leave behind.
void ExpectSameAsScan(const Table& extensions, const Table& types,
                      const std::vector<std::string>& asked) {
  MimeTypeIndex index;
  index.Build(extensions, types);
  for (const std::string& extension : asked) {
    EXPECT_EQ(index.Find(extension), LookupMimeType(extensions, types, extension))
        << "extension '" << extension << "'";
  }
}

TEST(MimeTypeIndexTest, AnswersAsTheScanOnShapedTables) {
  const std::vector<std::string> asked = {"HTM", "htm", "Gif", "xyz", "png", "txt", "", "BIN",
                                          "zip", "site\\README", "a", "A"};
  struct Shape {
    const char* what;
    Table extensions;
    Table types;
  };
  const Shape shapes[] = {
      {"empty type ends the table", {"HTM", "GIF", "BIN", "TXT", "PNG", ""},
       {"text/html", "image/gif", "application/x-default", "", "image/png", ""}},
      {"full to the last entry", {"HTM", "GIF", "PNG"}, {"text/html", "image/gif", "image/png"}},
      {"first of equal extensions wins", {"htm", "HTM", "Htm", ""}, {"t/1", "t/2", "t/3", ""}},
      {"empty type first", {"HTM", ""}, {"", ""}},
      {"empty table", {}, {}},
      {"one entry", {"A"}, {"t/a"}},
      {"longer name list than types", {"HTM", "GIF", "PNG"}, {"text/html", "image/gif"}},
      {"empty extension entry", {"", "GIF", ""}, {"t/none", "image/gif", ""}},
  };
  for (const Shape& shape : shapes) {
    // The comparison fails inside the helper, so the trace is what tells which shape was being
    // tried.
    SCOPED_TRACE(shape.what);
    ExpectSameAsScan(shape.extensions, shape.types, asked);
  }
}

TEST(MimeTypeIndexTest, AnswersAsTheScanOnRandomTables) {
  // Few distinct letters make repeats, case mixes and near misses common.
  std::mt19937 random(20261222);
  // Gives 0 to `most` characters, so word(3) is empty about one time in four. The generator's
  // fixed seed makes a failing round repeat on the next run.
  auto word = [&](std::size_t most) {
    std::string text(random() % (most + 1), ' ');
    for (char& c : text) c = "aAbB.1"[random() % 6];
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    const std::size_t count = random() % 40;
    Table extensions(count);
    Table types(count);
    for (std::size_t i = 0; i < count; ++i) {
      extensions[i] = word(3);
      // About one type in eight is empty. The others carry their row number, so an answer from the
      // wrong row shows, say "t/5" for "t/7", even where extensions repeat.
      types[i] = random() % 8 == 0 ? std::string() : "t/" + std::to_string(i);
    }
    std::vector<std::string> asked;
    for (int i = 0; i < 12; ++i) asked.push_back(word(3));
    ExpectSameAsScan(extensions, types, asked);
  }
}

TEST(MimeTypeIndexTest, BeforeAnyBuildAndAfterARebuild) {
  MimeTypeIndex index;
  EXPECT_EQ(index.Find("htm"), "application/octet-stream");
  index.Build(Table{"HTM", ""}, Table{"text/html", ""});
  EXPECT_EQ(index.Find("htm"), "text/html");
  index.Build(Table{"GIF", ""}, Table{"image/gif", ""});
  EXPECT_EQ(index.Find("htm"), "image/gif");  // the old table is gone
  // Building from empty tables must also drop the earlier rows, or "gif" would still give
  // "image/gif".
  index.Build(Table{}, Table{});
  EXPECT_EQ(index.Find("gif"), "application/octet-stream");
}

}  // namespace
}  // namespace tallowmere
