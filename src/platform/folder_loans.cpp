// Folder loans. The reads in flight are kept by folder until they are back, so a request that
// needs a folder already queued joins that read instead of queueing another. A read that has
// begun may have passed a name made after the joiner arrived, so it is joined only for a folder
// that had settled before the read began, and taken only if the read found the folder with the
// identity the joiner saw: then nothing in it can have changed since. Requests of several loops
// may share one read; each gets its result on its own loop.

#include "platform/folder_loans.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tallowmere {

namespace {

/// The most rounds of reads one request waits for: each round lends at least one more folder,
/// so only a path through that many folders in other case, or folders replaced all the while,
/// could want more.
constexpr std::size_t kMaxFetches = 64;

/// Adds `name` to `names` unless it is there already.
void AddName(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

/// Whether `names` holds `name` without regard to ASCII case.
bool HoldsName(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [name](const std::string& n) { return EqualsIgnoringAsciiCase(n, name); });
}

/// A snapshot with no names, which is what an unreadable folder lends.
std::shared_ptr<const FolderSnapshot> NoNames() { return std::make_shared<FolderSnapshot>(); }

/// A folder read this request was lent, and the names a too-big folder's read answers.
struct Lent {
  std::string folder;
  FolderRead read;
  std::vector<std::string> asked;

  /// Whether this read answers `name` in its folder.
  bool Covers(std::string_view name) const { return !read.tooBig || HoldsName(asked, name); }
};

/// A folder the last probe lacked, the identity its status showed then, and the names it was
/// asked for.
struct Need {
  std::string folder;
  FileIdentity identity;
  std::vector<std::string> names;
};

}  // namespace

struct FolderLoans::State {
  std::vector<Lent> lent;
  std::vector<Need> lacking;
  std::size_t fetches = 0;
  FolderTrouble trouble = FolderTrouble::None;  // of the last probe's reads
  std::size_t pending = 0;          // reads asked for and not yet back
  std::coroutine_handle<> waiting;  // the request, while it awaits them
  bool starting = false;            // reads are being asked for: a result now must not resume

  Lent* FindLent(std::string_view folder) {
    for (Lent& loan : lent) {
      if (loan.folder == folder) return &loan;
    }
    return nullptr;
  }

  void Lack(const std::string& folder, const FileIdentity& identity, std::string_view name) {
    for (Need& need : lacking) {
      if (need.folder == folder) {
        need.identity = identity;
        if (!name.empty()) AddName(need.names, name);
        return;
      }
    }
    Need need{folder, identity, {}};
    if (!name.empty()) need.names.emplace_back(name);
    lacking.push_back(std::move(need));
  }

  void Lend(const std::string& folder, const FolderRead& read, std::vector<std::string> asked) {
    if (Lent* old = FindLent(folder)) {
      old->read = read;
      old->asked = std::move(asked);
      return;
    }
    lent.push_back(Lent{folder, read, std::move(asked)});
  }

  /// Notes that a folder the probe needed could not be read.
  void NoteUnreadable(const FolderRead& read) {
    if (read.opened) return;
    const FolderTrouble seen = FolderTroubleOf(read.error);
    // Short of descriptors says more than forbidden: it passes, and the client should try again.
    if (seen != FolderTrouble::None && trouble != FolderTrouble::NoDescriptors) trouble = seen;
  }
};

/// One read of a folder, from being asked for until its result has reached everyone who waited.
struct FolderScan {
  std::string folder;
  WallTime began;  // the cache's clock when it was asked for, before the read began
  std::size_t maxBytes = 0;

  /// A request waiting for the read, on its own loop. One that came once the read had begun takes
  /// its result only when it finds the folder as that request saw it (`expected`), with the
  /// names it asked.
  struct Waiter {
    std::weak_ptr<FolderLoans::State> state;  // touched on `home` only
    EventLoop* home = nullptr;
    bool late = false;
    FileIdentity expected;
    std::vector<std::string> names;
  };

  std::mutex mutex;  // between the loops, which add names and waiters, and the reading worker
  bool started = false;               // guarded by mutex
  std::vector<std::string> names;     // guarded by mutex
  std::vector<Waiter> waiters;        // guarded by mutex

  FolderRead result;  // the worker's, written before the waiters are told
};

namespace {

/// Whether the late `waiter` may take `scan`'s read, which answers the names `asked`: the folder
/// the read found is the one the waiter saw, settled before the read began (so no change since
/// can hide behind the same timestamps), and the read answers every name the waiter asked for.
bool SharesRead(const FolderScan& scan, const std::vector<std::string>& asked,
                const FolderScan::Waiter& waiter) {
  const FolderRead& result = scan.result;
  if (!result.opened || result.identity != waiter.expected) return false;
  if (!SettledBefore(result.identity, scan.began)) return false;
  if (result.snapshot) return true;
  return std::all_of(waiter.names.begin(), waiter.names.end(),
                     [&asked](const std::string& name) { return HoldsName(asked, name); });
}

/// A read of `folder` now, on this thread, kept in the cache when it may be.
FolderRead ReadNow(FolderCache& cache, const std::string& folder,
                   const std::vector<std::string>& names) {
  const WallTime began = cache.Now();
  FolderRead read = ReadFolder(folder, cache.MaxBytes(), names);
  if (read.snapshot) cache.Store(folder, read.identity, read.snapshot, began);
  return read;
}

/// The read's result is in (on the worker's thread): it goes into the cache when settled, and to
/// each request that waited for it, on that request's loop.
void Complete(FolderCache& cache, const std::shared_ptr<FolderScan>& scan) {
  {
    std::lock_guard<std::mutex> lock(cache.scansMutex);
    if (const auto it = cache.scans.find(scan->folder); it != cache.scans.end() && it->second == scan)
      cache.scans.erase(it);
  }
  if (scan->result.snapshot) {
    cache.Store(scan->folder, scan->result.identity, scan->result.snapshot, scan->began);
  }
  std::vector<std::string> names;
  std::vector<FolderScan::Waiter> waiters;
  {
    std::lock_guard<std::mutex> lock(scan->mutex);
    names = scan->names;
    waiters = std::move(scan->waiters);
  }
  for (FolderScan::Waiter& waiter : waiters) {
    const bool take = !waiter.late || SharesRead(*scan, names, waiter);
    EventLoop* home = waiter.home;
    home->PostFromAnyThread([scan, names, take, waiter = std::move(waiter)]() mutable {
      const std::shared_ptr<FolderLoans::State> state = waiter.state.lock();
      if (!state) return;  // that request has ended meanwhile
      if (take) state->Lend(scan->folder, scan->result, names);
      // A late request that cannot take this read probes again, and asks for a read of its own.
      if (--state->pending == 0 && state->waiting && !state->starting) {
        std::exchange(state->waiting, {}).resume();
      }
    });
  }
}

/// Asks for a read of `need` on behalf of `state` (whose loop is `home`): joins a read of the
/// folder that has not begun, or hands a new one to the pool.
void StartRead(FolderCache& cache, EventLoop& home, const std::shared_ptr<FolderLoans::State>& state,
               Need need) {
  // A too-big folder's earlier read answered some names; the new one must answer them as well.
  if (const Lent* old = state->FindLent(need.folder); old && old->read.tooBig) {
    for (const std::string& name : old->asked) AddName(need.names, name);
  }
  std::shared_ptr<FolderScan> scan;
  {
    std::lock_guard<std::mutex> lock(cache.scansMutex);
    if (const auto it = cache.scans.find(need.folder); it != cache.scans.end()) {
      FolderScan& running = *it->second;
      std::lock_guard<std::mutex> scanLock(running.mutex);
      if (!running.started) {
        for (const std::string& name : need.names) AddName(running.names, name);
        running.waiters.push_back(FolderScan::Waiter{state, &home, false, {}, {}});
        ++state->pending;
        return;
      }
      // Begun already: worth sharing only if nothing can have changed unseen since it began.
      if (SettledBefore(need.identity, running.began)) {
        running.waiters.push_back(
            FolderScan::Waiter{state, &home, true, need.identity, std::move(need.names)});
        ++state->pending;
        return;
      }
    }
    scan = std::make_shared<FolderScan>();
    scan->folder = need.folder;
    scan->began = cache.Now();
    scan->maxBytes = cache.MaxBytes();
    scan->names = std::move(need.names);
    scan->waiters.push_back(FolderScan::Waiter{state, &home, false, {}, {}});
    ++state->pending;
    cache.scans[scan->folder] = scan;
  }
  cache.Runner()->Submit(
      [&cache, scan](const std::atomic<bool>& stopping) {
        std::vector<std::string> names;
        {
          std::lock_guard<std::mutex> lock(scan->mutex);
          scan->started = true;
          names = scan->names;
        }
        scan->result = ReadFolder(scan->folder, scan->maxBytes, names, &stopping);
        Complete(cache, scan);
      },
      home, [] {});
}

}  // namespace

FolderLoans::FolderLoans(FolderCache& cache, EventLoop& home) : cache_(cache), home_(home) {}

FolderLoans::~FolderLoans() = default;

FolderLoans::State& FolderLoans::Made() {
  if (!state_) state_ = std::make_shared<State>();
  return *state_;
}

void FolderLoans::BeginProbe() noexcept {
  if (!state_) return;
  state_->lacking.clear();
  state_->trouble = FolderTrouble::None;
}

bool FolderLoans::Lacking() const noexcept {
  return state_ && !state_->lacking.empty() && state_->fetches < kMaxFetches;
}

FolderTrouble FolderLoans::Trouble() const noexcept {
  return state_ ? state_->trouble : FolderTrouble::None;
}

std::shared_ptr<const FolderSnapshot> FolderLoans::Known(const std::string& folder,
                                                         const FileIdentity& identity,
                                                         std::string_view name) {
  if (state_) {
    if (const Lent* loan = state_->FindLent(folder)) {
      if (!loan->read.opened) {
        state_->NoteUnreadable(loan->read);
        return NoNames();
      }
      if (loan->read.snapshot) return loan->read.snapshot;
      if (loan->Covers(name)) return loan->read.partial;
      return nullptr;
    }
  }
  return cache_.Find(folder, identity);
}

std::optional<std::string> FolderLoans::ByReading(const std::string& folder,
                                                  const FileIdentity& identity,
                                                  std::string_view name) {
  if (cache_.Runner() != nullptr) {
    Made().Lack(folder, identity, name);
    return std::nullopt;
  }
  const FolderRead read = ReadNow(cache_, folder, {std::string(name)});
  Made().NoteUnreadable(read);
  const FolderSnapshot* names = read.snapshot ? read.snapshot.get() : read.partial.get();
  if (!names) return std::nullopt;
  const std::optional<std::string_view> found = names->Match(name);
  if (!found) return std::nullopt;
  return std::string(*found);
}

std::optional<FolderEntries> FolderLoans::Entries(const std::string& folder,
                                                  const FileIdentity& identity) {
  if (state_) {
    if (const Lent* loan = state_->FindLent(folder)) {
      state_->NoteUnreadable(loan->read);
      return FolderEntries{loan->read.opened, loan->read.snapshot};
    }
  }
  if (std::shared_ptr<const FolderSnapshot> kept = cache_.Find(folder, identity)) {
    return FolderEntries{true, std::move(kept)};
  }
  if (cache_.Runner() != nullptr) {
    Made().Lack(folder, identity, {});
    return std::nullopt;
  }
  const FolderRead read = ReadNow(cache_, folder, {});
  Made().NoteUnreadable(read);
  return FolderEntries{read.opened, read.snapshot};
}

bool FolderLoans::FetchAwaiter::await_suspend(std::coroutine_handle<> waiting) {
  State& state = loans.Made();
  state.waiting = waiting;
  state.starting = true;
  ++state.fetches;
  std::vector<Need> needs = std::exchange(state.lacking, {});
  for (Need& need : needs) StartRead(loans.cache_, loans.home_, loans.state_, std::move(need));
  state.starting = false;
  if (state.pending > 0) return true;
  state.waiting = {};  // every read came back while being asked for: go on at once
  return false;
}

}  // namespace tallowmere
