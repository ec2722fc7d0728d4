#pragma once
// Compressed bodies kept in memory per file version and coding, shared by every thread that
// answers, so each version is compressed once. Never hands out a body made from another version
// than the one the asker saw, never holds more than its budget, and never lets two askers
// compress the same version in the same coding at once. Compresses nothing itself.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/content_coding.h"
#include "platform/file_identity.h"

namespace tallowmere {

/// Which compressed body: of the file at `path` (POSIX, as on disk), in the version `identity`
/// describes (as the asker's own stat just showed it), in `coding`.
struct CompressedKey {
  std::string_view path;
  FileIdentity identity;
  ContentCoding coding = ContentCoding::Gzip;
};

/// A bounded cache of compressed bodies; when full, the body used longest ago goes first. Every
/// call may come from any thread: each holds the lock for a lookup and a few pointer moves only,
/// and the bodies it drops are freed after the lock is let go.
///
/// Compressing goes Find, else Claim, then Store or Abandon: a true Claim makes its caller the
/// one to compress that version in that coding (off the lock, anywhere), and it must end the
/// claim with Store or Abandon; until then every other Claim of it is refused, and those askers
/// send the body as it is or wait, as they choose.
class CompressedCache {
 public:
  /// The budget when none is given.
  static constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;
  /// What one kept body counts beyond its bytes and its path: its bookkeeping.
  static constexpr std::size_t kEntryOverhead = 160;

  explicit CompressedCache(std::size_t budgetBytes = kDefaultBudget);
  CompressedCache(const CompressedCache&) = delete;
  CompressedCache& operator=(const CompressedCache&) = delete;

  /// The body kept for `key`, which counts as used now; null when there is none. A body kept
  /// for the same path and coding under another identity is dropped: its file has changed.
  std::shared_ptr<const std::string> Find(const CompressedKey& key);

  /// Whether the caller is now the one to compress `key`: false while another caller holds that
  /// claim, or when its body is kept already (Find it again).
  bool Claim(const CompressedKey& key);

  /// Keeps `body` for `key` and ends the caller's claim of it; whether it was kept. It is not
  /// when it can never fit the budget, or when another version of the file was claimed since in
  /// that coding: the file has changed, and the body is stale before anyone could use it. Others
  /// may be evicted for it.
  bool Store(const CompressedKey& key, std::shared_ptr<const std::string> body);

  /// Ends the caller's claim of `key` without a body (compression failed or did not pay), so a
  /// later asker may claim it again.
  void Abandon(const CompressedKey& key);

  /// Sets the budget in bytes, evicting at once what no longer fits.
  void SetBudget(std::size_t budgetBytes);
  std::size_t Budget() const;
  /// What the kept bodies count against the budget: bytes, paths and bookkeeping.
  std::size_t Bytes() const;
  /// How many bodies are kept.
  std::size_t Entries() const;

 private:
  /// A path and a coding: one place in the cache, whatever the version.
  struct SlotKey {
    std::string path;
    ContentCoding coding;
  };
  /// The same, looked up without copying the path.
  struct SlotKeyView {
    std::string_view path;
    ContentCoding coding;
  };
  struct SlotHash {
    using is_transparent = void;
    std::size_t operator()(const SlotKey& key) const noexcept;
    std::size_t operator()(const SlotKeyView& key) const noexcept;
  };
  struct SlotEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return a.coding == b.coding && std::string_view(a.path) == std::string_view(b.path);
    }
  };
  struct Slot;
  using Order = std::list<Slot*>;
  /// What one path and coding holds: the body kept (if any), the versions being compressed, and
  /// the version claimed last.
  struct Slot {
    const SlotKey* key = nullptr;  // its own key in the map, whose nodes never move
    FileIdentity latestClaimed;
    std::shared_ptr<const std::string> body;
    FileIdentity bodyIdentity;
    std::size_t weight = 0;
    Order::iterator order;  // its place in the use order, while it holds a body
    std::vector<FileIdentity> claims;
  };
  using Slots = std::unordered_map<SlotKey, Slot, SlotHash, SlotEqual>;
  /// Bodies freed once the lock is let go: a caller's last reference may be the one dropped.
  using Dropped = std::vector<std::shared_ptr<const std::string>>;

  /// The slot of `key`, made when missing (claimed last by `key`'s version then).
  Slot& SlotOf(const CompressedKey& key);
  /// Moves `slot`'s body into `dropped`.
  void DropBody(Slot& slot, Dropped& dropped);
  /// Forgets `slot` when it holds neither a body nor a claim.
  void ForgetIfIdle(Slot& slot);
  /// Evicts the bodies used longest ago until `incoming` more bytes fit the budget.
  void EvictFor(std::size_t incoming, Dropped& dropped);

  mutable std::mutex mutex_;
  Slots slots_;
  Order order_;  // bodies from used longest ago to used last
  std::size_t budget_;
  std::size_t bytes_ = 0;
};

}  // namespace tallowmere
