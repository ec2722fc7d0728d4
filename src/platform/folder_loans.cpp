// Folder loans. The reads in flight are kept by folder until they are back, so a request that
// needs a folder already queued joins that read instead of queueing another. A read that has
// begun may have passed a name made after the joiner arrived, so it is joined only for a folder
// that had settled before the read began, and taken only if the read found the folder with the
// identity the joiner saw: then nothing in it can have changed since.

#include "platform/folder_loans.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/background_work.h"
#include "platform/folder_index.h"

namespace tallowmere {

namespace {

/// The most rounds of reads one request waits for: each round lends at least one more folder,
/// so only a path through that many folders in other case, or folders replaced all the while,
/// could want more.
constexpr std::size_t kMaxFetches = 64;

/// A folder read this request was lent, and the names a too-big folder's read answers.
struct Lent {
  std::string folder;
  FolderRead read;
  std::vector<std::string> asked;

  /// Whether this read answers `name` in its folder.
  bool Covers(std::string_view name) const {
    if (!read.tooBig) return true;
    return std::any_of(asked.begin(), asked.end(), [name](const std::string& a) {
      return EqualsIgnoringAsciiCase(a, name);
    });
  }
};

/// A folder the last probe lacked, the identity its status showed then, and the names it was
/// asked for.
struct Need {
  std::string folder;
  FileIdentity identity;
  std::vector<std::string> names;
};

/// Adds `name` to `names` unless it is there already.
void AddName(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

/// A snapshot with no names, which is what an unreadable folder lends.
const std::shared_ptr<const FolderSnapshot>& NoNames() {
  static const std::shared_ptr<const FolderSnapshot> none = std::make_shared<FolderSnapshot>();
  return none;
}

}  // namespace

struct FolderLoans::State {
  std::vector<Lent> lent;
  std::vector<Need> lacking;
  std::size_t fetches = 0;
  FolderTrouble trouble = FolderTrouble::None;  // of the last probe's reads
  std::size_t pending = 0;             // reads asked for and not yet back
  std::coroutine_handle<> waiting;     // the request, while it awaits them
  bool starting = false;               // reads are being asked for: a result now must not resume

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
};

namespace {

/// The loans in force on this thread (the loop's), or null.
thread_local FolderLoans* current = nullptr;

/// One read of a folder, from being asked for until its result is back on the loop.
struct Scan {
  std::string folder;
  WallTime began;           // the index's clock when it was asked for, before the read began
  std::size_t maxBytes = 0;
  uint64_t generation = 0;  // of the runner it was handed to

  std::mutex mutex;         // between the loop, which adds names, and the worker that begins
  bool started = false;
  std::vector<std::string> names;

  FolderRead result;        // the worker's, read on the loop once it is back

  /// A request waiting for the read. One that came once the read had begun takes its result only
  /// when it finds the folder as that request saw it (`expected`), with the names it asked.
  struct Waiter {
    std::weak_ptr<FolderLoans::State> state;
    bool late = false;
    FileIdentity expected;
    std::vector<std::string> names;
  };
  std::vector<Waiter> waiters;  // loop only
};

/// The reads asked for and not yet back, by folder (the loop's thread only).
std::unordered_map<std::string, std::shared_ptr<Scan>>& InFlight() {
  static std::unordered_map<std::string, std::shared_ptr<Scan>> scans;
  return scans;
}

/// A read of `folder` now, on this thread, kept in the index when it may be.
FolderRead ReadNow(const std::string& folder, const std::vector<std::string>& names) {
  FolderIndex& index = SharedFolderIndex();
  const WallTime began = index.Now();
  FolderRead read = ReadFolder(folder, index.MaxBytes(), names);
  if (read.snapshot) index.Store(folder, read.identity, read.snapshot, began);
  return read;
}

/// Notes, for the loans in force, that a folder the probe needed could not be read.
void NoteUnreadable(const FolderRead& read) {
  if (current == nullptr || read.opened) return;
  const FolderTrouble trouble = FolderTroubleOf(read.error);
  if (trouble == FolderTrouble::None) return;
  FolderTrouble& noted = current->Made().trouble;
  // Short of descriptors says more than forbidden: it passes, and the client should try again.
  if (noted != FolderTrouble::NoDescriptors) noted = trouble;
}

/// Whether probes now should note what they lack rather than read it at once.
bool DeferReads() noexcept { return current != nullptr && CurrentBackgroundWork() != nullptr; }

/// What the loans in force have been lent, or null when none are in force or nothing was lent.
FolderLoans::State* CurrentState() noexcept { return current ? current->Existing() : nullptr; }

/// Whether the late `waiter` may take `scan`'s read, which answers the names `asked`: the folder
/// the read found is the one the waiter saw, settled before the read began (so no change since
/// can hide behind the same timestamps), and the read answers every name the waiter asked for.
bool SharesRead(const Scan& scan, const std::vector<std::string>& asked,
                const Scan::Waiter& waiter) {
  const FolderRead& result = scan.result;
  if (!result.opened || result.identity != waiter.expected) return false;
  if (!SettledBefore(result.identity, scan.began)) return false;
  if (result.snapshot) return true;
  return std::all_of(waiter.names.begin(), waiter.names.end(), [&asked](const std::string& name) {
    return std::any_of(asked.begin(), asked.end(), [&name](const std::string& a) {
      return EqualsIgnoringAsciiCase(a, name);
    });
  });
}

/// The read's result is back on the loop: it goes into the index when settled, and to everyone
/// who waited for it.
void Complete(const std::shared_ptr<Scan>& scan) {
  auto& scans = InFlight();
  if (const auto it = scans.find(scan->folder); it != scans.end() && it->second == scan) {
    scans.erase(it);
  }
  const FolderRead& result = scan->result;
  if (result.snapshot) {
    SharedFolderIndex().Store(scan->folder, result.identity, result.snapshot, scan->began);
  }
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(scan->mutex);
    names = scan->names;
  }
  for (const Scan::Waiter& waiter : scan->waiters) {
    const std::shared_ptr<FolderLoans::State> state = waiter.state.lock();
    if (!state) continue;  // that request has ended meanwhile
    if (!waiter.late || SharesRead(*scan, names, waiter)) {
      state->Lend(scan->folder, result, names);
    }
    // A late request that cannot take this read probes again, and asks for a read of its own.
    if (--state->pending == 0 && state->waiting && !state->starting) {
      std::exchange(state->waiting, {}).resume();
    }
  }
}

/// Asks for a read of `need` on behalf of `state`: joins a read of the folder that has not begun,
/// or hands a new one to the workers.
void StartRead(const std::shared_ptr<FolderLoans::State>& state, Need need) {
  BackgroundWork* runner = CurrentBackgroundWork();
  // A too-big folder's earlier read answered some names; the new one must answer them as well.
  if (const Lent* old = state->FindLent(need.folder); old && old->read.tooBig) {
    for (const std::string& name : old->asked) AddName(need.names, name);
  }
  auto& scans = InFlight();
  if (const auto it = scans.find(need.folder);
      it != scans.end() && it->second->generation == BackgroundWorkGeneration()) {
    Scan& scan = *it->second;
    std::lock_guard<std::mutex> lock(scan.mutex);
    if (!scan.started) {
      for (const std::string& name : need.names) AddName(scan.names, name);
      scan.waiters.push_back(Scan::Waiter{state, false, {}, {}});
      ++state->pending;
      return;
    }
    // Begun already: worth sharing only if nothing can have changed unseen since it began.
    if (SettledBefore(need.identity, scan.began)) {
      scan.waiters.push_back(Scan::Waiter{state, true, need.identity, std::move(need.names)});
      ++state->pending;
      return;
    }
  }
  auto scan = std::make_shared<Scan>();
  FolderIndex& index = SharedFolderIndex();
  scan->folder = need.folder;
  scan->began = index.Now();
  scan->maxBytes = index.MaxBytes();
  scan->generation = BackgroundWorkGeneration();
  scan->names = std::move(need.names);
  scan->waiters.push_back(Scan::Waiter{state, false, {}, {}});
  ++state->pending;
  scans[scan->folder] = scan;
  runner->Submit(
      [scan](const std::atomic<bool>& stopping) {
        std::vector<std::string> names;
        {
          std::lock_guard<std::mutex> lock(scan->mutex);
          scan->started = true;
          names = scan->names;
        }
        scan->result = ReadFolder(scan->folder, scan->maxBytes, names, &stopping);
      },
      [scan] { Complete(scan); });
}

}  // namespace

FolderLoans::FolderLoans() = default;

FolderLoans::State& FolderLoans::Made() {
  if (!state_) state_ = std::make_shared<State>();
  return *state_;
}

FolderLoans::~FolderLoans() = default;

bool FolderLoans::Lacking() const noexcept {
  return state_ && !state_->lacking.empty() && state_->fetches < kMaxFetches;
}

bool FolderLoans::FetchAwaiter::await_suspend(std::coroutine_handle<> waiting) {
  State& state = loans.Made();
  state.waiting = waiting;
  state.starting = true;
  ++state.fetches;
  std::vector<Need> needs = std::exchange(state.lacking, {});
  for (Need& need : needs) StartRead(loans.state_, std::move(need));
  state.starting = false;
  if (state.pending > 0) return true;
  state.waiting = {};  // every read came back while being asked for: go on at once
  return false;
}

FolderLoans::Scope::Scope(FolderLoans& loans) : previous_(current) {
  current = &loans;
  if (loans.state_) {
    loans.state_->lacking.clear();
    loans.state_->trouble = FolderTrouble::None;
  }
}

FolderTrouble FolderLoans::Trouble() const noexcept {
  return state_ ? state_->trouble : FolderTrouble::None;
}

FolderLoans::Scope::~Scope() { current = previous_; }

const FolderSnapshot* KnownFolderNames(const std::string& folder, const FileIdentity& identity,
                                       std::string_view name) {
  if (FolderLoans::State* state = CurrentState()) {
    if (const Lent* loan = state->FindLent(folder)) {
      if (!loan->read.opened) {
        NoteUnreadable(loan->read);
        return NoNames().get();
      }
      if (loan->read.snapshot) return loan->read.snapshot.get();
      if (loan->Covers(name)) return loan->read.partial.get();
      return nullptr;
    }
  }
  return SharedFolderIndex().Peek(folder, identity);
}

std::optional<std::string> MatchByReading(const std::string& folder, const FileIdentity& identity,
                                          std::string_view name) {
  if (DeferReads()) {
    current->Made().Lack(folder, identity, name);
    return std::nullopt;
  }
  const FolderRead read = ReadNow(folder, {std::string(name)});
  NoteUnreadable(read);
  const FolderSnapshot* names = read.snapshot ? read.snapshot.get() : read.partial.get();
  if (!names) return std::nullopt;
  const std::optional<std::string_view> found = names->Match(name);
  if (!found) return std::nullopt;
  return std::string(*found);
}

std::optional<FolderEntries> EntriesOfFolder(const std::string& folder,
                                             const FileIdentity& identity) {
  if (FolderLoans::State* state = CurrentState()) {
    if (const Lent* loan = state->FindLent(folder)) {
      NoteUnreadable(loan->read);
      return FolderEntries{loan->read.opened, loan->read.snapshot};
    }
  }
  if (std::shared_ptr<const FolderSnapshot> kept = SharedFolderIndex().Find(folder, identity)) {
    return FolderEntries{true, std::move(kept)};
  }
  if (DeferReads()) {
    current->Made().Lack(folder, identity, {});
    return std::nullopt;
  }
  const FolderRead read = ReadNow(folder, {});
  NoteUnreadable(read);
  return FolderEntries{read.opened, read.snapshot};
}

}  // namespace tallowmere
