// The folder-name cache: its matching against a real scan, its bounds, and the resolver's usual
// miss answering from it only while the folder is unchanged.

#include "platform/folder_name_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_path.h"
#include "platform/win_path_stat.h"
#include "support/settled_clock.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

using testing::Later;

/// Moves the resolver's cache clock ahead for one test and back at its end.
struct SettledClock : testing::SettledClockOf<FolderNameCache> {
  SettledClock() : SettledClockOf(SharedFolderNameCache()) {}
};

class FolderNameCacheTest : public ::testing::Test {
 protected:
  void Make(const std::string& name) const { std::ofstream(root_ + "/" + name) << name; }

  FileIdentity Identity() const {
    struct stat info {};
    EXPECT_EQ(::stat(root_.c_str(), &info), 0);
    return IdentityOf(info);
  }

  /// What the resolver makes of `name` in the folder: the POSIX name found, or "" for none.
  std::string Resolve(const std::string& name) const {
    const std::optional<std::string> found = ResolveWinPath(root_ + "\\" + name);
    return found ? found->substr(root_.size() + 1) : "";
  }

  testing::ScratchFolder scratch_;
  const std::string root_ = scratch_.Path();
};

TEST_F(FolderNameCacheTest, MatchAnswersAsAScanOfTheSameFolderDoes) {
  const std::vector<std::string> names = {"abc", "ABC", "aBc", "Other", "x.TXT", "\xc3\xa9t\xc3\xa9",
                                          "a_b", "A^B", "ab", "abcd", "Z"};
  for (const std::string& name : names) Make(name);
  std::vector<std::string> listed = {".", ".."};
  for (const auto& entry : fs::directory_iterator(root_)) listed.push_back(entry.path().filename());
  const FolderNames kept(listed);
  for (const char* query : {"abc", "Abc", "ABC", "abC", "OTHER", "other", "X.txt", "\xc3\xa9T\xc3\xa9",
                            "\xc3\x89t\xc3\xa9", "A_B", "a^b", "AB", "ABCD", "z", "nothing", "a",
                            "abcde", ".", ".."}) {
    EXPECT_EQ(kept.Match(query), MatchNameInFolder(root_, query)) << query;
  }
  EXPECT_EQ(*kept.Match("Abc"), "ABC");  // the first in byte order, not the first listed
  EXPECT_EQ(*kept.Match("aBc"), "aBc");  // the exact name before any other case
}

TEST_F(FolderNameCacheTest, AMissInASettledFolderIsAnsweredFromMemoryUntilTheFolderChanges) {
  SettledClock settled;
  Make("REAL");
  Make("Real");
  EXPECT_EQ(Resolve("real"), "REAL");  // a scan, now kept
  const FolderNames* kept = SharedFolderNameCache().Find(root_, Identity());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Match("real"), "REAL");
  // Kept names that differ from the folder's show which answer the resolver used.
  SharedFolderNameCache().Store(root_, Identity(), FolderNames({"Real"}));
  EXPECT_EQ(Resolve("real"), "Real");
  Make("other");  // any change to the folder moves its times
  EXPECT_EQ(Resolve("real"), "REAL");
}

/// A change to a folder whose names are kept, and the name a miss must find at once after it.
struct FolderChange {
  const char* name;
  const char* asked;
  const char* expected;  // "" for none
  void (*change)(const std::string& root);
};

class KeptFolderChanges : public FolderNameCacheTest,
                          public ::testing::WithParamInterface<FolderChange> {};

TEST_P(KeptFolderChanges, AreSeenByTheNextMiss) {
  SettledClock settled;
  Make("Page.html");
  Make("gone.txt");
  for (const char* asked : {"page.HTML", "GONE.txt", "new.TXT", "folder"}) Resolve(asked);
  ASSERT_NE(SharedFolderNameCache().Find(root_, Identity()), nullptr);
  GetParam().change(root_);
  EXPECT_EQ(Resolve(GetParam().asked), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeptFolderChanges,
    ::testing::Values(
        FolderChange{"NewFileInOtherCase", "new.TXT", "NEW.txt",
                     [](const std::string& root) { std::ofstream(root + "/NEW.txt") << "n"; }},
        FolderChange{"EarlierNameInOtherCase", "page.HTML", "PAGE.html",
                     [](const std::string& root) { std::ofstream(root + "/PAGE.html") << "p"; }},
        FolderChange{"DeletedFile", "GONE.txt", "",
                     [](const std::string& root) {
                       ASSERT_EQ(::unlink((root + "/gone.txt").c_str()), 0);
                     }},
        FolderChange{"RenamedToOtherCase", "page.HTML", "page.html",
                     [](const std::string& root) {
                       ASSERT_EQ(::rename((root + "/Page.html").c_str(), (root + "/page.html").c_str()), 0);
                     }},
        FolderChange{"RenamedOverAnother", "GONE.txt", "gone.txt",
                     [](const std::string& root) {
                       // The names stay as they were; the answer does too, and now names the
                       // file that took the place of the old one.
                       ASSERT_EQ(::rename((root + "/Page.html").c_str(), (root + "/gone.txt").c_str()), 0);
                     }},
        FolderChange{"NewFolder", "FOLDER", "Folder",
                     [](const std::string& root) {
                       ASSERT_EQ(::mkdir((root + "/Folder").c_str(), 0755), 0);
                     }},
        FolderChange{"FolderReplaced", "page.HTML", "",
                     [](const std::string& root) {
                       // Same path, a new inode: the kept names belong to the folder that went.
                       fs::remove_all(root);
                       fs::create_directory(root);
                     }}),
    [](const ::testing::TestParamInfo<FolderChange>& info) { return std::string(info.param.name); });

TEST_F(FolderNameCacheTest, AFolderChangedWithinTheLastSecondIsNotKept) {
  Make("File.txt");
  const std::size_t folders = SharedFolderNameCache().Folders();
  EXPECT_EQ(Resolve("file.TXT"), "File.txt");  // the real clock: the folder changed just now
  EXPECT_EQ(SharedFolderNameCache().Find(root_, Identity()), nullptr);
  EXPECT_EQ(SharedFolderNameCache().Folders(), folders);
}

TEST_F(FolderNameCacheTest, AFolderOfTooManyNamesIsScannedAsBeforeAndStillAnswers) {
  SettledClock settled;
  const std::size_t count = SharedFolderNameCache().MaxNamesPerFolder() + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::open((root_ + "/n" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);  // an empty file; nothing to flush
  }
  const std::size_t names = SharedFolderNameCache().Names();
  EXPECT_EQ(Resolve("N77"), "n77");
  const FolderNames* kept = SharedFolderNameCache().Find(root_, Identity());
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->Overflowed());
  EXPECT_EQ(SharedFolderNameCache().Names(), names);  // the marker holds no names
  EXPECT_EQ(Resolve("N78"), "n78");
  EXPECT_EQ(Resolve("missing"), "");
}

/// A distinct identity for the bounds cases, where no folder is needed.
FileIdentity Id(uint64_t inode) {
  FileIdentity id;
  id.inode = inode;
  return id;
}

/// `count` names "n0", "n1", ...
FolderNames Names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("n" + std::to_string(i));
  return FolderNames(std::move(names));
}

TEST(FolderNameCacheBounds, FoldersAndNamesStayWithinTheirLimitsOldestGoingFirst) {
  FolderNameCache byFolders(2, 100, 50, Later);
  EXPECT_TRUE(byFolders.Store("a", Id(1), Names(3)));
  EXPECT_TRUE(byFolders.Store("b", Id(2), Names(3)));
  EXPECT_TRUE(byFolders.Store("c", Id(3), Names(3)));
  EXPECT_EQ(byFolders.Folders(), 2u);
  EXPECT_EQ(byFolders.Names(), 6u);
  EXPECT_EQ(byFolders.Find("a", Id(1)), nullptr);
  EXPECT_NE(byFolders.Find("c", Id(3)), nullptr);

  FolderNameCache byNames(10, 10, 8, Later);
  EXPECT_TRUE(byNames.Store("a", Id(1), Names(4)));
  EXPECT_TRUE(byNames.Store("b", Id(2), Names(4)));
  EXPECT_TRUE(byNames.Store("c", Id(3), Names(4)));  // "a" makes room
  EXPECT_EQ(byNames.Names(), 8u);
  EXPECT_EQ(byNames.Find("a", Id(1)), nullptr);
  EXPECT_FALSE(byNames.Store("big", Id(4), Names(9)));  // over the per-folder limit
  EXPECT_EQ(byNames.Folders(), 2u);
  EXPECT_TRUE(byNames.Store("huge", Id(5), FolderNames::TooMany()));
  EXPECT_EQ(byNames.Names(), 8u);
  // A kept folder that has changed is dropped by the lookup that sees it.
  EXPECT_EQ(byNames.Find("b", Id(99)), nullptr);
  EXPECT_EQ(byNames.Folders(), 2u);
  EXPECT_EQ(byNames.Names(), 4u);
}

TEST(FolderNameCacheBounds, OnlySettledFoldersMayBeStored) {
  FolderNameCache cache(4, 100, 50, WallClockNow);
  FileIdentity fresh;
  const WallTime now = WallClockNow();
  fresh.mtimeSec = fresh.ctimeSec = now.sec;
  EXPECT_FALSE(cache.MayStore(fresh));
  FileIdentity old;
  old.mtimeSec = old.ctimeSec = now.sec - 5;
  EXPECT_TRUE(cache.MayStore(old));
  EXPECT_FALSE(FolderNameCache(0, 100, 50, WallClockNow).MayStore(old));
}

}  // namespace
}  // namespace tallowmere
