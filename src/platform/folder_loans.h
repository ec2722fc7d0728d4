#pragma once
// Folder names for one request without holding its loop: a probe that needs a folder not in
// memory notes it as lacking, the request awaits its read on the worker pool, then probes again.
// With a worker pool there, a request never reads a folder on its loop's thread.

#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_loop.h"
#include "platform/file_identity.h"
#include "platform/folder_cache.h"
#include "platform/folder_names.h"
#include "platform/folder_snapshot.h"

// Resolving a path and listing a folder need a folder's names whenever a name is not there as
// written; a folder that is not in the cache must be read, and reading a big one takes far
// longer than a turn of the loop may. So a request probes with its FolderLoans, and a probe that
// lacks a folder answers as if nothing were there; the next probe is lent the reads it waited
// for. A read that a request has waited for began after the request did, so its names are a true
// view of the folder for that request, settled or not; settled ones also go into the cache for
// everyone. Requests that need the same folder while its read has not begun share that read;
// so do those that come while it runs, when the folder has settled and the read finds it as they
// saw it.

namespace tallowmere {

/// Every entry of a folder, for a listing.
struct FolderEntries {
  /// Whether the folder could be read at all.
  bool opened = false;
  /// Its snapshot; null when the folder is too big for one (then read as the listing goes).
  std::shared_ptr<const FolderSnapshot> snapshot;
};

/// The folder reads one request has been lent, and the folders its last probe lacked.
class FolderLoans final : public FolderNames {
 public:
  /// Nothing lent, nothing lacked; reads go to `cache`'s pool and come back on `home`.
  FolderLoans(FolderCache& cache, EventLoop& home);
  /// Forgets the reads it still waits for; their results go to the others waiting, if any.
  ~FolderLoans() override;
  FolderLoans(const FolderLoans&) = delete;
  FolderLoans& operator=(const FolderLoans&) = delete;

  /// Runs `probe` (resolutions, a listing's start) with a fresh count of what it lacks; it must
  /// not pause.
  template <typename Probe>
  decltype(auto) Within(Probe&& probe) {
    BeginProbe();
    return probe();
  }

  std::shared_ptr<const FolderSnapshot> Known(const std::string& folder,
                                              const FileIdentity& identity,
                                              std::string_view name) override;
  std::optional<std::string> ByReading(const std::string& folder, const FileIdentity& identity,
                                       std::string_view name) override;
  /// The entries of `folder` (status `identity`): lent, kept, or read now; with a worker pool a
  /// folder not at hand is noted as lacking, and nothing returned.
  std::optional<FolderEntries> Entries(const std::string& folder, const FileIdentity& identity);

  /// Whether the last probe lacked a folder that is worth waiting for (a bounded number of
  /// rounds: a folder that keeps changing under a long path cannot keep a request forever).
  bool Lacking() const noexcept;
  /// Why a folder the last probe needed could not be read (None when every one could, or was
  /// gone): a miss or a listing that rests on it must say so rather than answer as if it held
  /// nothing.
  FolderTrouble Trouble() const noexcept;

  /// `co_await loans.Fetch()`: reads the folders the last probe lacked, off the loop, and lends
  /// them to this request; returns at once when there is nothing to read.
  struct FetchAwaiter {
    FolderLoans& loans;
    bool await_ready() const noexcept { return !loans.Lacking(); }
    /// Asks for the reads; false (go on at once) when every one came back meanwhile.
    bool await_suspend(std::coroutine_handle<> waiting);
    void await_resume() const noexcept {}
  };
  /// The reads of the folders the last probe lacked, to be awaited.
  FetchAwaiter Fetch() { return FetchAwaiter{*this}; }

  /// What one request has been lent and lacks, and the request while it waits.
  struct State;

 private:
  void BeginProbe() noexcept;
  State& Made();

  FolderCache& cache_;
  EventLoop& home_;
  std::shared_ptr<State> state_;  // made on first need: most requests need none
};

}  // namespace tallowmere
