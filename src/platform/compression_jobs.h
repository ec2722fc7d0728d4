#pragma once
// The compressed copies every loop shares, and the work that makes them: a version of a file is
// compressed once, on the worker pool and never on a loop, by one job per version and coding
// whatever the number of requests, with a bounded number of jobs waiting or running at once.
// Decides nothing about which answers are worth compressing.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/compressed_cache.h"
#include "platform/file_body.h"
#include "platform/file_identity.h"
#include "platform/worker_pool.h"

namespace tallowmere {

/// The shared compressed copies and their jobs. Shared between threads: the cache is guarded
/// inside, the job count is atomic.
class CompressionJobs {
 public:
  /// Where the settle rule reads the time.
  using Clock = WallTime (*)();
  /// The most jobs waiting or running at once: each holds its file open and, running, up to
  /// 4 MiB of it and the coder's memory besides.
  static constexpr int kMaxJobs = 4;

  /// Jobs run on `runner` (null: at once, where they are asked for), and the copies are kept in
  /// `budgetBytes` of memory.
  explicit CompressionJobs(WorkerPool* runner,
                           std::size_t budgetBytes = CompressedCache::kDefaultBudget,
                           Clock clock = WallClockNow);
  CompressionJobs(const CompressionJobs&) = delete;
  CompressionJobs& operator=(const CompressionJobs&) = delete;

  /// The copy kept for `key`; else null, and a job is started that makes it from `source` (the
  /// file `key.path` as this answer opened it, the version `key.identity` describes) unless one
  /// is under way for it already, kMaxJobs are, or the version has not settled (a change within
  /// its timestamps' tick could not be told from it). Its answer goes out as it is meanwhile. A
  /// copy no smaller than the file is kept too, so it is made once; the caller sends the file.
  std::shared_ptr<const std::string> FindOrStart(const CompressedKey& key, const FileBody& source);

  CompressedCache& Cache() noexcept { return cache_; }
  /// How many jobs wait or run now.
  int Jobs() const noexcept { return jobs_.load(std::memory_order_relaxed); }
  /// Sets where the settle rule reads the time (a test moves it past the racy second).
  void SetClock(Clock clock) noexcept { clock_ = clock; }

 private:
  /// One job's work, on whatever thread runs it: reads the version, compresses it, keeps it.
  void Run(const std::string& path, const FileIdentity& identity, ContentCoding coding,
           const FileBody& source);

  CompressedCache cache_;
  WorkerPool* const runner_;
  Clock clock_;
  std::atomic<int> jobs_{0};
};

}  // namespace tallowmere
