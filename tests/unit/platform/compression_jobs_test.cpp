// The compressed copies and their jobs: a version is compressed once, whatever the number of
// asks, and its copy decodes to the file; a version that has not settled, or a file changed since,
// is never answered from a copy of another version; jobs never pass their bound, and one that
// fails lets a later ask try again. No job may run on the asking thread when there is a pool, and
// every wait is bounded.

#include "platform/compression_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/file_body.h"
#include "platform/win_path.h"
#include "support/decoded.h"
#include "support/settled_clock.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;
using testing::Later;
using testing::TempWorkingFolder;

/// Text that compresses, `lines` lines long, each told apart by `tag`.
std::string Text(int lines, std::string_view tag = "v1") {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "function f" + std::to_string(i) + "(a) { return a + " + std::string(tag) + "; }\n";
  }
  return text;
}

/// A file of the working folder opened as an answer would open it, with its POSIX path.
struct Opened {
  std::string posix;
  FileBody body;
};

Opened Open(const std::string& name, FileCaches& caches) {
  const std::optional<ResolvedEntry> entry = ResolveWinPathEntry(name);
  if (!entry) return {};
  return {entry->posix, FileBody::Open({}, *entry, caches)};
}

/// Holds a pool's one thread until it is let go (or a few seconds pass), so jobs queue behind.
class Hold {
 public:
  WorkerPool::Work Work() {
    return [this](const std::atomic<bool>&) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, 5s, [this] { return open_; });
    };
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

/// Asks `jobs` for `key` until its copy is kept or a few seconds pass.
std::shared_ptr<const std::string> WaitForCopy(CompressionJobs& jobs, const CompressedKey& key) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::shared_ptr<const std::string> copy = jobs.Cache().Find(key)) return copy;
    std::this_thread::sleep_for(1ms);
  }
  return nullptr;
}

TEST(CompressionJobs, AVersionIsCompressedOnceAndItsCopyDecodesToTheFile) {
  TempWorkingFolder folder;
  const std::string text = Text(400);
  folder.Write("app.js", text);
  FileCaches caches;
  const Opened file = Open("app.js", caches);
  ASSERT_EQ(file.body.Result(), FileBody::Outcome::Ready);
  CompressionJobs jobs(nullptr, CompressedCache::kDefaultBudget, Later);  // at once, here
  for (const ContentCoding coding : {ContentCoding::Brotli, ContentCoding::Gzip}) {
    const CompressedKey key{file.posix, file.body.Identity(), coding};
    const std::shared_ptr<const std::string> copy = jobs.FindOrStart(key, file.body);
    ASSERT_NE(copy, nullptr) << CodingToken(coding);
    EXPECT_LT(copy->size(), text.size() / 4);
    EXPECT_EQ(testing::Decode(coding, *copy), text);
    EXPECT_EQ(jobs.FindOrStart(key, file.body), copy) << "made again";
  }
  EXPECT_EQ(jobs.Cache().Entries(), 2u);
  EXPECT_EQ(jobs.Jobs(), 0);
}

TEST(CompressionJobs, AVersionThatHasNotSettledIsNotCompressed) {
  TempWorkingFolder folder;
  folder.Write("app.js", Text(400));
  FileCaches caches;
  const Opened file = Open("app.js", caches);
  CompressionJobs jobs(nullptr);  // the real clock: the file was written a moment ago
  const CompressedKey key{file.posix, file.body.Identity(), ContentCoding::Gzip};
  EXPECT_EQ(jobs.FindOrStart(key, file.body), nullptr);
  EXPECT_EQ(jobs.Cache().Entries(), 0u);
  EXPECT_EQ(jobs.Jobs(), 0);
}

TEST(CompressionJobs, AChangedFileIsNeverAnsweredFromTheCopyOfItsOldVersion) {
  TempWorkingFolder folder;
  folder.Write("app.js", Text(400, "old"));
  FileCaches caches;
  CompressionJobs jobs(nullptr, CompressedCache::kDefaultBudget, Later);
  const Opened before = Open("app.js", caches);
  const CompressedKey oldKey{before.posix, before.body.Identity(), ContentCoding::Gzip};
  ASSERT_NE(jobs.FindOrStart(oldKey, before.body), nullptr);

  // Rewritten in place, the same length: only the timestamps tell the versions apart.
  std::this_thread::sleep_for(10ms);
  const std::string fresh = Text(400, "new");
  folder.Write("app.js", fresh);
  FileCaches otherCaches;
  const Opened after = Open("app.js", otherCaches);
  const CompressedKey newKey{after.posix, after.body.Identity(), ContentCoding::Gzip};
  ASSERT_NE(oldKey.identity, newKey.identity);
  const std::shared_ptr<const std::string> copy = jobs.FindOrStart(newKey, after.body);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(testing::Gunzip(*copy), fresh);
  EXPECT_EQ(jobs.Cache().Find(oldKey), nullptr) << "the old version's copy is still handed out";
}

TEST(CompressionJobs, ManyAsksMakeOneJobAndJobsNeverPassTheirBound) {
  TempWorkingFolder folder;
  const std::string text = Text(2000);
  for (int i = 0; i < CompressionJobs::kMaxJobs + 3; ++i) {
    folder.Write("f" + std::to_string(i) + ".js", text);
  }
  FileCaches caches;
  EventLoop loop;
  WorkerPool pool(1);
  Hold hold;
  pool.Submit(hold.Work(), loop, [] {});
  CompressionJobs jobs(&pool, CompressedCache::kDefaultBudget, Later);

  const Opened first = Open("f0.js", caches);
  const CompressedKey key{first.posix, first.body.Identity(), ContentCoding::Brotli};
  for (int ask = 0; ask < 50; ++ask) {
    EXPECT_EQ(jobs.FindOrStart(key, first.body), nullptr) << "answered before its job ran";
  }
  EXPECT_EQ(jobs.Jobs(), 1) << "one version, one job";

  std::vector<Opened> others;
  for (int i = 1; i < CompressionJobs::kMaxJobs + 3; ++i) {
    others.push_back(Open("f" + std::to_string(i) + ".js", caches));
    const CompressedKey other{others.back().posix, others.back().body.Identity(),
                              ContentCoding::Gzip};
    EXPECT_EQ(jobs.FindOrStart(other, others.back().body), nullptr);
    EXPECT_LE(jobs.Jobs(), CompressionJobs::kMaxJobs);
  }
  EXPECT_EQ(jobs.Jobs(), CompressionJobs::kMaxJobs);

  hold.Open();
  const std::shared_ptr<const std::string> copy = WaitForCopy(jobs, key);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(testing::Unbrotli(*copy), text);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (jobs.Jobs() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(jobs.Jobs(), 0);
  EXPECT_EQ(jobs.Cache().Entries(), static_cast<std::size_t>(CompressionJobs::kMaxJobs));
}

TEST(CompressionJobs, AFileThatShrankGivesNoCopyAndALaterAskTriesAgain) {
  TempWorkingFolder folder;
  const std::string text = Text(3000);  // past the small-file cache: read from the held file
  ASSERT_GT(text.size(), 64u * 1024);
  folder.Write("big.js", text);
  FileCaches caches;
  CompressionJobs jobs(nullptr, CompressedCache::kDefaultBudget, Later);
  const Opened file = Open("big.js", caches);
  ASSERT_FALSE(file.body.Kept());
  const CompressedKey key{file.posix, file.body.Identity(), ContentCoding::Gzip};
  ASSERT_EQ(::truncate(file.posix.c_str(), 10), 0);
  EXPECT_EQ(jobs.FindOrStart(key, file.body), nullptr);
  EXPECT_EQ(jobs.Cache().Entries(), 0u);
  EXPECT_TRUE(jobs.Cache().Claim(key)) << "the failed job still holds its claim";
  jobs.Cache().Abandon(key);
}

}  // namespace
}  // namespace tallowmere
