// Windows paths resolved on a small tree under a fresh temporary folder.

#include "platform/win_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

/// Docs/Index.HTML, Docs/sub/, file.txt, Logs/main.log and three names differing only in case.
class WinPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/Docs/sub");
    fs::create_directories(root_ + "/Logs");
    for (const char* name : {"/Docs/Index.HTML", "/file.txt", "/Logs/main.log", "/aBC", "/ABC",
                             "/abC"}) {
      std::ofstream(root_ + name) << name;
    }
  }
  void TearDown() override {
    if (!oldCwd_.empty()) {
      EXPECT_EQ(::chdir(oldCwd_.c_str()), 0);
    }
  }

  /// Makes the tree's root the working directory until the test ends.
  void EnterRoot() {
    oldCwd_ = fs::current_path().string();
    ASSERT_EQ(::chdir(root_.c_str()), 0);
  }

  /// Whether `resolved` names the same entry as `expected` (a POSIX path below the root).
  static bool SameEntry(const std::optional<std::string>& resolved, const std::string& expected) {
    struct stat a {}, b {};
    return resolved && ::stat(resolved->c_str(), &a) == 0 && ::stat(expected.c_str(), &b) == 0 &&
           a.st_ino == b.st_ino && a.st_dev == b.st_dev;
  }

  testing::ScratchFolder scratch_;
  const std::string root_ = scratch_.Path();
  std::string oldCwd_;
};

/// A Windows path below the root and the entry it must name ("" for none).
struct ResolveCase {
  const char* below;
  const char* expected;
};

TEST_F(WinPathTest, ResolvesNamesExactlyFirstThenWithoutCase) {
  const ResolveCase cases[] = {
      {"\\Docs\\Index.HTML", "/Docs/Index.HTML"},
      {"\\docs\\index.html", "/Docs/Index.HTML"},
      {"/DOCS/INDEX.HTML", "/Docs/Index.HTML"},
      {"\\Docs\\\\Index.HTML", "/Docs/Index.HTML"},      // doubled separator
      {"\\docs\\\\index.html", "/Docs/Index.HTML"},      // doubled, and by case
      {"\\Docs\\", "/Docs"},                             // trailing separator on a folder
      {"\\DOCS\\SUB\\", "/Docs/sub"},
      {"\\file.txt\\", ""},                              // trailing separator on a file
      {"\\FILE.TXT\\", ""},
      {"\\.\\Docs\\.\\Index.HTML", "/Docs/Index.HTML"},  // "." skipped
      {"\\Docs\\sub\\..\\index.html", "/Docs/Index.HTML"},
      {"\\missing\\..\\file.txt", "/file.txt"},          // ".." folds on the text alone
      {"\\aBC", "/aBC"},                                 // an exact name wins over others
      {"\\abC", "/abC"},
      {"\\abc", "/ABC"},                                 // else the first in byte order
      {"\\Abc", "/ABC"},
      {"\\missing", ""},
      {"\\Docs\\missing.html", ""},
      {"\\file.txt\\Index.HTML", ""},                    // a file is no folder
      {"\\missing\\file.txt", ""},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.below);
    const std::optional<std::string> resolved = ResolveWinPath(root_ + c.below);
    if (*c.expected == '\0') {
      EXPECT_FALSE(resolved.has_value()) << *resolved;
    } else {
      EXPECT_TRUE(SameEntry(resolved, root_ + c.expected)) << resolved.value_or("(none)");
    }
  }
}

TEST_F(WinPathTest, ResultCarriesTheNameAsStored) {
  EXPECT_EQ(ResolveWinPath(root_ + "\\docs\\INDEX.html"), root_ + "/Docs/Index.HTML");
  EXPECT_EQ(ResolveWinPath(root_ + "\\aBc"), root_ + "/ABC");
  EXPECT_EQ(ResolveWinPath(root_ + "\\Docs\\"), root_ + "/Docs");
}

TEST_F(WinPathTest, NamesNothingForEmptyOrNulPaths) {
  EXPECT_FALSE(ResolveWinPath(""));
  const std::string withNul = root_ + "\\file.txt" + std::string(1, '\0');
  EXPECT_FALSE(ResolveWinPath(withNul));
  const std::string nulInside = root_ + std::string("\\Do\0cs", 6);
  EXPECT_FALSE(ResolveWinPath(nulInside));
  EXPECT_FALSE(ResolveWinPathForCreate(withNul));
  EXPECT_FALSE(ResolveWinPathForCreate(""));
}

TEST_F(WinPathTest, RelativePathsResolveAgainstTheWorkingDirectory) {
  EnterRoot();
  EXPECT_TRUE(SameEntry(ResolveWinPath("docs\\index.html"), root_ + "/Docs/Index.HTML"));
  EXPECT_TRUE(SameEntry(ResolveWinPath("Docs\\Index.HTML"), root_ + "/Docs/Index.HTML"));
  EXPECT_TRUE(SameEntry(ResolveWinPath("Docs\\sub\\..\\..\\file.txt"), root_ + "/file.txt"));
  EXPECT_TRUE(SameEntry(ResolveWinPath("."), root_));
  EXPECT_TRUE(SameEntry(ResolveWinPath("Docs\\.."), root_));
  EXPECT_TRUE(SameEntry(ResolveWinPath("Docs\\sub\\..\\..\\..\\"), fs::path(root_).parent_path()));
  EXPECT_TRUE(SameEntry(ResolveWinPath("\\"), "/"));
  EXPECT_FALSE(ResolveWinPath("file.txt\\"));
}

TEST_F(WinPathTest, ForCreateResolvesFoldersAndKeepsAMissingLastName) {
  const ResolveCase cases[] = {
      {"\\logs\\new.log", "/Logs/new.log"},     // missing name kept as written
      {"\\LOGS\\MAIN.LOG", "/Logs/main.log"},   // existing name found by case
      {"\\Logs\\main.log", "/Logs/main.log"},
      {"\\docs\\sub\\New.Log", "/Docs/sub/New.Log"},
      {"\\nolog\\main.log", ""},                // the folder must exist
      {"\\file.txt\\main.log", ""},             // and be a folder
      {"\\logs\\", ""},                         // a file needs a name
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.below);
    const std::optional<std::string> resolved = ResolveWinPathForCreate(root_ + c.below);
    if (*c.expected == '\0') {
      EXPECT_FALSE(resolved.has_value()) << *resolved;
    } else {
      EXPECT_EQ(resolved, root_ + c.expected);
    }
  }
  EnterRoot();
  EXPECT_TRUE(SameEntry(ResolveWinPathForCreate("logs\\MAIN.log"), root_ + "/Logs/main.log"));
  const std::optional<std::string> bare = ResolveWinPathForCreate("Fresh.txt");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(fs::path(*bare).filename(), "Fresh.txt");
  EXPECT_EQ(fs::absolute(*bare).lexically_normal(), fs::current_path() / "Fresh.txt");
}

}  // namespace
}  // namespace tallowmere
