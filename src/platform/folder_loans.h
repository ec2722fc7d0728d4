#pragma once
// Folder names for one request without holding the loop: a probe that needs a folder not in
// memory notes it as lacking, the request awaits its read on the worker threads, then probes
// again. With worker threads there, a request never reads a folder on the loop's thread.

#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/folder_snapshot.h"

// Resolving a path and listing a folder need a folder's names whenever a name is not there as
// written; a folder that is not in the index must be read, and reading a big one takes far longer
// than a turn of the loop may. So a request probes inside its FolderLoans, and a probe that lacks
// a folder answers as if nothing were there; the next probe is lent the reads it waited for. A
// read that a request has waited for began after the request did, so its names are a true view of
// the folder for that request, settled or not; settled ones also go into the index for everyone.
// Requests that need the same folder while its read has not begun share that read; so do those
// that come while it runs, when the folder has settled and the read finds it as they saw it.

namespace tallowmere {

/// The folder reads one request has been lent, and the folders its last probe lacked.
class FolderLoans {
 public:
  /// Nothing lent, nothing lacked.
  FolderLoans();
  /// Forgets the reads it still waits for; their results go to the others waiting, if any.
  ~FolderLoans();
  FolderLoans(FolderLoans&&) noexcept = default;
  FolderLoans& operator=(FolderLoans&&) noexcept = default;
  FolderLoans(const FolderLoans&) = delete;
  FolderLoans& operator=(const FolderLoans&) = delete;

  /// Runs `probe` (resolutions, searches) with these loans in force; it must not pause.
  template <typename Probe>
  decltype(auto) Within(Probe&& probe) {
    Scope scope(*this);
    return probe();
  }

  /// Why a folder the last probe needed could not be read (None when every one could, or was
  /// gone): a miss or a listing that rests on it must say so rather than answer as if it held
  /// nothing.
  FolderTrouble Trouble() const noexcept;

  /// Whether the last probe lacked a folder that is worth waiting for (a bounded number of
  /// rounds: a folder that keeps changing under a long path cannot keep a request forever).
  bool Lacking() const noexcept;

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
  /// What was lent or lacked so far, made on first need (most requests need none); null if none.
  State* Existing() const noexcept { return state_.get(); }
  /// The same, made now if need be.
  State& Made();

 private:
  /// Puts the loans in force for the probes on this thread until it ends.
  class Scope {
   public:
    explicit Scope(FolderLoans& loans);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    FolderLoans* previous_;
  };

  std::shared_ptr<State> state_;
};

/// The names of `folder` (a POSIX path, "" for the working directory, whose status showed
/// `identity`) already at hand: lent to the request probing now, or kept in the index. Null
/// when neither has them, or when what is lent does not cover `name`. The pointer holds until
/// the next folder read is kept or lent; the resolver is done with it at once.
const FolderSnapshot* KnownFolderNames(const std::string& folder, const FileIdentity& identity,
                                       std::string_view name);

/// The entry of `folder` (status `identity`) standing for `name` (itself, else the first in byte
/// order equal to it without regard to ASCII case) by a read of the folder, when
/// KnownFolderNames had none. Inside FolderLoans with workers at hand the folder is noted as
/// lacking instead, and nothing returned.
std::optional<std::string> MatchByReading(const std::string& folder, const FileIdentity& identity,
                                          std::string_view name);

/// Every entry of a folder, for a search.
struct FolderEntries {
  /// Whether the folder could be read at all.
  bool opened = false;
  /// Its snapshot; null when the folder is too big for one (then read as the search goes).
  std::shared_ptr<const FolderSnapshot> snapshot;
};

/// The entries of `folder` (status `identity`): lent, kept, or read now; inside FolderLoans with
/// workers at hand a folder not at hand is noted as lacking, and nothing returned.
std::optional<FolderEntries> EntriesOfFolder(const std::string& folder,
                                             const FileIdentity& identity);

}  // namespace tallowmere
