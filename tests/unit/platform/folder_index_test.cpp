// The folder index: its bounds and settle rule, and the resolver's usual miss answering from it
// only while the folder is unchanged, whatever the folder's size.

#include "platform/folder_index.h"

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

#include "platform/folder_cache.h"
#include "platform/folder_loans.h"
#include "platform/win_path.h"
#include "platform/win_path_stat.h"
#include "support/settled_clock.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

using testing::Later;

/// A snapshot of the names `names`.
std::shared_ptr<const FolderSnapshot> Snapshot(const std::vector<std::string>& names) {
  return std::make_shared<const FolderSnapshot>(names, std::vector<uint32_t>{});
}

class FolderIndexTest : public ::testing::Test {
 protected:
  void Make(const std::string& name) const { std::ofstream(root_ + "/" + name) << name; }

  FileIdentity Identity() const {
    struct stat info {};
    EXPECT_EQ(::stat(root_.c_str(), &info), 0);
    return IdentityOf(info);
  }

  /// What the resolver makes of `name` in the folder, through the names the cache keeps: the
  /// POSIX name found, or "" for none.
  std::string Resolve(const std::string& name) {
    FolderLoans loans(cache_, loop_);
    const std::optional<ResolvedEntry> found = ResolveWinPathEntry(root_ + "\\" + name, &loans);
    return found ? found->posix.substr(root_.size() + 1) : "";
  }
  /// Lets what the cache reads count as settled, as it would a second after the writes.
  void Settle() { cache_.SetClock(Later); }

  testing::ScratchFolder scratch_;
  const std::string root_ = scratch_.Path();
  EventLoop loop_;
  FolderCache cache_{nullptr};  // no worker pool: folders are read where they are asked for
};

TEST_F(FolderIndexTest, AMissInASettledFolderIsAnsweredFromMemoryUntilTheFolderChanges) {
  Settle();
  Make("REAL");
  Make("Real");
  EXPECT_EQ(Resolve("real"), "REAL");  // a read, now kept
  const auto kept = cache_.Find(root_, Identity());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Match("real"), "REAL");
  // Kept names that differ from the folder's show which answer the resolver used.
  cache_.Store(root_, Identity(), Snapshot({"Real"}), Later());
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

class KeptFolderChanges : public FolderIndexTest,
                          public ::testing::WithParamInterface<FolderChange> {};

TEST_P(KeptFolderChanges, AreSeenByTheNextMiss) {
  Settle();
  Make("Page.html");
  Make("gone.txt");
  for (const char* asked : {"page.HTML", "GONE.txt", "new.TXT", "folder"}) Resolve(asked);
  ASSERT_NE(cache_.Find(root_, Identity()), nullptr);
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

TEST_F(FolderIndexTest, AFolderChangedWithinTheLastSecondIsNotKept) {
  Make("File.txt");
  const std::size_t folders = cache_.Folders();
  EXPECT_EQ(Resolve("file.TXT"), "File.txt");  // the real clock: the folder changed just now
  EXPECT_EQ(cache_.Find(root_, Identity()), nullptr);
  EXPECT_EQ(cache_.Folders(), folders);
}

/// `count` empty files "n0", "n1", ... in `folder`.
void MakeEmptyFiles(const std::string& folder, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::open((folder + "/n" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);  // an empty file; nothing to flush
  }
}

TEST_F(FolderIndexTest, AFolderOfManyNamesIsKeptWhole) {
  Settle();
  MakeEmptyFiles(root_, 17000);  // past any count of names a cache could once keep
  EXPECT_EQ(Resolve("N16999"), "n16999");
  const auto kept = cache_.Find(root_, Identity());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Size(), 17002u);
  EXPECT_EQ(Resolve("N77"), "n77");
  EXPECT_EQ(Resolve("missing"), "");
}

TEST_F(FolderIndexTest, AFolderTooBigForTheBudgetStillAnswersEveryName) {
  Settle();
  MakeEmptyFiles(root_, 2000);
  Make("Page.HTML");
  const std::size_t budget = cache_.MaxBytes();
  cache_.SetMaxBytes(16 * 1024);
  EXPECT_EQ(Resolve("N1999"), "n1999");
  EXPECT_EQ(Resolve("page.html"), "Page.HTML");
  EXPECT_EQ(Resolve("missing"), "");
  EXPECT_EQ(cache_.Find(root_, Identity()), nullptr);
  cache_.SetMaxBytes(budget);
}

/// A distinct folder identity for the bounds cases, where no folder is needed.
FileIdentity Id(uint64_t inode) {
  FileIdentity id;
  id.inode = inode;
  id.mode = S_IFDIR | 0755;
  return id;
}

/// `count` names "n0", "n1", ...
std::shared_ptr<const FolderSnapshot> Names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("n" + std::to_string(i));
  return Snapshot(names);
}

TEST(FolderIndexBounds, TheBudgetHoldsAndTheFolderUsedLongestAgoGoesFirst) {
  const std::size_t one = Names(100)->Bytes();
  FolderIndex index(3 * one + 3 * 200, Later);  // three such folders and their bookkeeping
  const WallTime began = Later();
  EXPECT_TRUE(index.Store("a", Id(1), Names(100), began));
  EXPECT_TRUE(index.Store("b", Id(2), Names(100), began));
  EXPECT_TRUE(index.Store("c", Id(3), Names(100), began));
  EXPECT_EQ(index.Folders(), 3u);
  EXPECT_LE(index.Bytes(), 3 * one + 3 * 200);
  EXPECT_NE(index.Find("a", Id(1)), nullptr);  // "a" is used: "b" is now the one used longest ago
  EXPECT_TRUE(index.Store("d", Id(4), Names(100), began));
  EXPECT_EQ(index.Find("b", Id(2)), nullptr);
  EXPECT_NE(index.Find("a", Id(1)), nullptr);
  EXPECT_NE(index.Find("c", Id(3)), nullptr);
  EXPECT_NE(index.Find("d", Id(4)), nullptr);
  // One folder larger than the whole budget is never kept, and evicts nothing.
  EXPECT_FALSE(index.Store("huge", Id(5), Names(1000), began));
  EXPECT_EQ(index.Folders(), 3u);
  // A kept folder that has changed is dropped by the lookup that sees it.
  EXPECT_EQ(index.Find("c", Id(99)), nullptr);
  EXPECT_EQ(index.Folders(), 2u);
  // A snapshot found stays whole after its eviction, for the listing that holds it.
  const auto held = index.Find("a", Id(1));
  for (uint64_t i = 6; i <= 8; ++i) {
    EXPECT_TRUE(index.Store("e" + std::to_string(i), Id(i), Names(100), began));
  }
  EXPECT_EQ(index.Find("a", Id(1)), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Size(), 102u);
}

TEST(FolderIndexBounds, OnlyFoldersSettledBeforeTheReadBeganAreKept) {
  FolderIndex index(1 << 20, WallClockNow);
  const WallTime now = WallClockNow();
  FileIdentity fresh = Id(1);
  fresh.mtimeSec = fresh.ctimeSec = now.sec;
  EXPECT_FALSE(index.Store("fresh", fresh, Names(3), now));
  FileIdentity old = Id(2);
  old.mtimeSec = old.ctimeSec = now.sec - 5;
  EXPECT_TRUE(index.Store("old", old, Names(3), now));
  // The same folder, read by a read that began before it had settled.
  EXPECT_FALSE(index.Store("old", old, Names(3), WallTime{now.sec - 5, 0}));
  FileIdentity file = old;
  file.mode = S_IFREG | 0644;  // a file's identity never passes for a folder's
  EXPECT_FALSE(index.Store("file", file, Names(3), now));
}

}  // namespace
}  // namespace tallowmere
