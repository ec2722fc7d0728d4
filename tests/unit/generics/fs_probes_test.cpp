// The three probes on a small tree under a fresh temporary folder.

#include "generics/fs_probes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/reference_forms.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

/// Docs/Index.HTML, Docs/sub/, file.txt and the empty folder empty/.
class FsProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/Docs/sub");
    fs::create_directories(root_ + "/empty");
    std::ofstream(root_ + "/Docs/Index.HTML") << "<HTML></HTML>";
    std::ofstream(root_ + "/file.txt") << "text";
  }
  void TearDown() override {
    if (!oldCwd_.empty()) {
      EXPECT_EQ(::chdir(oldCwd_.c_str()), 0);
    }
  }

  testing::ScratchFolder scratch_;
  const std::string root_ = scratch_.Path();
  std::string oldCwd_;
};

/// A path below the root and what each probe answers for it.
struct ProbeCase {
  const char* below;
  const char* exists;
  int16_t isFile;
  int16_t isFolder;
};

TEST_F(FsProbesTest, AnswersForFilesFoldersPatternsAndMissingPaths) {
  const ProbeCase cases[] = {
      {"\\file.txt", "YES", -1, 0},
      {"\\FILE.TXT", "YES", -1, 0},
      {"\\docs\\index.html", "YES", -1, 0},       // found without regard to case
      {"\\Docs", "YES", 0, -1},
      {"\\docs\\SUB", "YES", 0, -1},
      {"\\Docs\\", "", 0, -1},                   // one trailing "\" only IsFolder takes off
      {"\\Docs\\\\", "", 0, 0},                  // the second stays and names no search
      {"\\Docs\\*.*", "YES", 0, 0},
      {"\\Docs\\\\*.*", "YES", 0, 0},            // folder path already ending in "\"
      {"\\empty\\*.*", "YES", 0, 0},             // "." and ".." are entries
      {"\\file.txt\\*.*", "", 0, 0},
      {"\\Docs\\*.html", "YES", 0, 0},           // a pattern matching a file
      {"\\Docs\\*.gif", "", 0, 0},
      {"\\?ile.txt", "YES", 0, 0},               // wildcards name no single entry
      {"\\file.txt\\", "", 0, 0},
      {"\\missing", "", 0, 0},
      {"\\Docs\\missing.html", "", 0, 0},
      {"\\missing\\*.*", "", 0, 0},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.below);
    const std::string path = root_ + c.below;
    EXPECT_EQ(PathExists(path), c.exists);
    EXPECT_EQ(IsFile(path), c.isFile);
    EXPECT_EQ(IsFolder(path), c.isFolder);
  }
}

TEST_F(FsProbesTest, EmptyAndNulPathsNameNothing) {
  const std::string paths[] = {
      "",
      root_ + "\\file.txt" + std::string(1, '\0'),
      root_ + std::string("\\Do\0cs", 6),
      root_ + std::string("\\Docs\0\\", 7),
  };
  for (const std::string& path : paths) {
    EXPECT_EQ(PathExists(path), "");
    EXPECT_EQ(IsFile(path), 0);
    EXPECT_EQ(IsFolder(path), 0);
  }
}

TEST_F(FsProbesTest, RelativePathsProbeTheWorkingDirectory) {
  oldCwd_ = fs::current_path().string();
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  EXPECT_EQ(IsFile("docs\\index.html"), -1);
  EXPECT_EQ(IsFolder("DOCS\\"), -1);
  EXPECT_EQ(PathExists("docs\\sub\\*.*"), "YES");
  EXPECT_EQ(IsFile("file.txt"), -1);
  EXPECT_EQ(IsFile("Docs"), 0);
}

}  // namespace
}  // namespace tallowmere
