// The small-file cache on real files in a fresh temporary folder: what is kept, when a kept file
// stops counting as unchanged, and the bounds.

#include "platform/small_file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/settled_clock.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

using testing::Later;

/// A clock as far behind as needed to make times just set look racy: the real one.
WallTime Now() { return WallClockNow(); }

class SmallFileCacheTest : public ::testing::Test {
 protected:
  /// Writes `content` to `name` below the root, replacing what was there in place; its path.
  std::string Make(const std::string& name, const std::string& content) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  /// Sets both timestamps of `path` an hour back; the ctime becomes now, as it always does.
  static void Age(const std::string& path) {
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  }

  /// The identity a resolution's stat would hand on for `path`.
  static FileIdentity Identity(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return IdentityOf(info);
  }

  /// Opens `path`, as the transfer does, and offers it to `cache`; what Fill gave.
  static std::shared_ptr<const std::string> Offer(SmallFileCache& cache, const std::string& path,
                                                  const FileIdentity& identity) {
    ReadOnlyFile file;
    EXPECT_TRUE(file.Open(path)) << path;
    return cache.Fill(path, identity, file);
  }

  testing::ScratchFolder scratch_;
  const std::string root_ = scratch_.Path();
};

TEST_F(SmallFileCacheTest, ASettledSmallFileIsKeptAndFoundWhileItsIdentityHolds) {
  SmallFileCache cache(8, 1 << 20, Later);
  const std::string content("a\0b\r\n\xff", 6);
  const std::string path = Make("kept.bin", content);
  const FileIdentity identity = Identity(path);
  const auto read = Offer(cache, path, identity);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(*read, content);
  EXPECT_EQ(cache.Entries(), 1u);
  EXPECT_EQ(cache.Bytes(), content.size());
  const auto found = cache.Find(path, identity);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, content);
  EXPECT_EQ(cache.Find(root_ + "/other.bin", identity), nullptr);  // keyed by path too
}

/// A change made to a kept file at once (within the same second), and what it leaves behind.
struct ChangeCase {
  const char* name;
  std::function<void(const std::string& path, const std::string& root)> change;
};

class KeptFileChanges : public SmallFileCacheTest,
                        public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(KeptFileChanges, AreSeenByTheNextStatAndDropTheEntry) {
  SmallFileCache cache(8, 1 << 20, Later);
  const std::string path = Make("f.txt", "0123456789");
  Age(path);
  const FileIdentity before = Identity(path);
  ASSERT_NE(Offer(cache, path, before), nullptr);
  GetParam().change(path, root_);
  const FileIdentity after = Identity(path);
  EXPECT_NE(after, before);
  EXPECT_EQ(cache.Find(path, after), nullptr);
  EXPECT_EQ(cache.Entries(), 0u);  // the stale content is not held any longer
  EXPECT_EQ(cache.Bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeptFileChanges,
    ::testing::Values(
        // Same size, and the mtime put back as it was: only the ctime tells.
        ChangeCase{"RewriteSameSizeSameMtime",
                   [](const std::string& path, const std::string&) {
                     struct stat old {};
                     ASSERT_EQ(::stat(path.c_str(), &old), 0);
                     std::ofstream(path, std::ios::binary | std::ios::trunc) << "abcdefghij";
                     const timespec times[2] = {old.st_atim, old.st_mtim};
                     ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                   }},
        ChangeCase{"Chmod",
                   [](const std::string& path, const std::string&) {
                     ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
                   }},
        ChangeCase{"Truncate",
                   [](const std::string& path, const std::string&) {
                     ASSERT_EQ(::truncate(path.c_str(), 4), 0);
                   }},
        ChangeCase{"ReplacedByRename",
                   [](const std::string& path, const std::string& root) {
                     const std::string other = root + "/new.txt";
                     std::ofstream(other, std::ios::binary) << "0123456789";
                     ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
                   }},
        ChangeCase{"DeletedAndMadeAgain",
                   [](const std::string& path, const std::string&) {
                     ASSERT_EQ(::unlink(path.c_str()), 0);
                     std::ofstream(path, std::ios::binary) << "0123456789";
                   }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(SmallFileCacheTest, AFileChangedWithinTheLastSecondIsReadButNotKept) {
  SmallFileCache cache(8, 1 << 20, Now);
  const std::string fresh = Make("fresh.txt", "new");
  EXPECT_EQ(Offer(cache, fresh, Identity(fresh)), nullptr);
  // An old mtime does not make it settled: the utimensat itself moved the ctime to now.
  const std::string touched = Make("touched.txt", "old");
  Age(touched);
  EXPECT_EQ(Offer(cache, touched, Identity(touched)), nullptr);
  EXPECT_EQ(cache.Entries(), 0u);
  // Once the clock has moved on, the same file is kept.
  cache.SetClock(Later);
  EXPECT_NE(Offer(cache, touched, Identity(touched)), nullptr);
  EXPECT_EQ(cache.Entries(), 1u);
}

/// A clock the test sets by hand.
WallTime handTime;
WallTime HandClock() { return handTime; }

TEST_F(SmallFileCacheTest, KeptBytesAreReadAgainOnceTheyAreASecondOld) {
  // A write through a shared mapping leaves the status as it was: only the age tells.
  handTime = Later();
  SmallFileCache cache(8, 1 << 20, HandClock);
  const std::string path = Make("mapped.txt", "before");
  const FileIdentity identity = Identity(path);
  ASSERT_NE(Offer(cache, path, identity), nullptr);
  const WallTime read = handTime;
  handTime.nsec += 999'999'999;  // just under a second on
  if (handTime.nsec >= 1'000'000'000) {
    handTime.sec += 1;
    handTime.nsec -= 1'000'000'000;
  }
  EXPECT_NE(cache.Find(path, identity), nullptr);
  handTime = WallTime{read.sec + 1, read.nsec};
  EXPECT_EQ(cache.Find(path, identity), nullptr);
  EXPECT_EQ(cache.Entries(), 0u);  // dropped: the next answer reads the file and keeps that
  std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << "AFTER!";
  const auto again = Offer(cache, path, Identity(path));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(*again, "AFTER!");
  // A clock that went back past the read cannot tell the age: the bytes are read again.
  handTime = WallTime{read.sec - 5, 0};
  EXPECT_EQ(cache.Find(path, Identity(path)), nullptr);
}

TEST_F(SmallFileCacheTest, TheSettleRuleNeedsBothTimesAFullSecondOld) {
  const WallTime now{1000, 500};
  const auto identity = [](int64_t m, int64_t mn, int64_t c, int64_t cn) {
    FileIdentity id;
    id.mtimeSec = m;
    id.mtimeNsec = mn;
    id.ctimeSec = c;
    id.ctimeNsec = cn;
    return id;
  };
  EXPECT_TRUE(SettledBefore(identity(999, 500, 999, 500), now));   // exactly one second
  EXPECT_TRUE(SettledBefore(identity(998, 900, 999, 0), now));
  EXPECT_FALSE(SettledBefore(identity(999, 501, 990, 0), now));    // mtime a nanosecond short
  EXPECT_FALSE(SettledBefore(identity(990, 0, 999, 501), now));    // ctime a nanosecond short
  EXPECT_FALSE(SettledBefore(identity(1000, 0, 1000, 0), now));
}

TEST_F(SmallFileCacheTest, OnlyRegularFilesUpTo64KiBThatMatchTheirDescriptorAreKept) {
  SmallFileCache cache(8, 1 << 20, Later);
  const std::string limit = Make("limit.bin", std::string(kSmallFileMax, 'x'));
  EXPECT_NE(Offer(cache, limit, Identity(limit)), nullptr);
  const std::string over = Make("over.bin", std::string(kSmallFileMax + 1, 'x'));
  EXPECT_EQ(Offer(cache, over, Identity(over)), nullptr);
  // Rewritten between the resolution's stat and the open: the descriptor's status disagrees.
  const std::string raced = Make("raced.txt", "before");
  const FileIdentity seen = Identity(raced);
  Make("raced.txt", "after, longer");
  EXPECT_EQ(Offer(cache, raced, seen), nullptr);
  // A folder's identity never passes for a file's.
  ReadOnlyFile file;
  ASSERT_TRUE(file.Open(limit));
  EXPECT_EQ(cache.Fill(limit, Identity(root_), file), nullptr);
  EXPECT_EQ(cache.Entries(), 1u);
  EXPECT_EQ(cache.Bytes(), static_cast<std::size_t>(kSmallFileMax));
}

/// Content of `size` bytes for the bounds cases.
std::shared_ptr<const std::string> Content(std::size_t size) {
  return std::make_shared<const std::string>(size, 'c');
}

/// A distinct identity for the bounds cases, where no file is needed.
FileIdentity Id(uint64_t inode) {
  FileIdentity id;
  id.inode = inode;
  return id;
}

TEST(SmallFileCacheBounds, EntriesAndBytesStayWithinTheirLimitsOldestGoingFirst) {
  SmallFileCache byCount(3, 1000, Later);
  for (uint64_t i = 1; i <= 4; ++i) EXPECT_TRUE(byCount.Store("p" + std::to_string(i), Id(i), Content(10)));
  EXPECT_EQ(byCount.Entries(), 3u);
  EXPECT_EQ(byCount.Bytes(), 30u);
  EXPECT_EQ(byCount.Find("p1", Id(1)), nullptr);
  EXPECT_NE(byCount.Find("p4", Id(4)), nullptr);

  SmallFileCache byBytes(100, 25, Later);
  EXPECT_TRUE(byBytes.Store("a", Id(1), Content(10)));
  EXPECT_TRUE(byBytes.Store("b", Id(2), Content(10)));
  EXPECT_TRUE(byBytes.Store("c", Id(3), Content(10)));  // "a" makes room
  EXPECT_EQ(byBytes.Bytes(), 20u);
  EXPECT_EQ(byBytes.Find("a", Id(1)), nullptr);
  EXPECT_FALSE(byBytes.Store("huge", Id(4), Content(26)));  // can never fit; nothing evicted
  EXPECT_EQ(byBytes.Entries(), 2u);
  // Storing a path again replaces its entry instead of adding one.
  EXPECT_TRUE(byBytes.Store("b", Id(5), Content(5)));
  EXPECT_EQ(byBytes.Entries(), 2u);
  EXPECT_EQ(byBytes.Bytes(), 15u);
  EXPECT_EQ(byBytes.Find("b", Id(2)), nullptr);
}

TEST(SmallFileCacheBounds, KeptContentOutlivesItsEviction) {
  SmallFileCache cache(1, 1000, Later);
  ASSERT_TRUE(cache.Store("a", Id(1), Content(10)));
  const auto held = cache.Find("a", Id(1));  // as a transfer paused in the pump holds it
  ASSERT_TRUE(cache.Store("b", Id(2), Content(20)));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, std::string(10, 'c'));
}

}  // namespace
}  // namespace tallowmere
