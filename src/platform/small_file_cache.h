#pragma once
// The contents of small files kept in memory, so a file asked for again costs only the stat that
// resolution makes anyway. Never serves bytes whose entry shows another identity, nor bytes read
// more than a second ago.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/identity_keyed_store.h"

// A write through a shared mapping may change the bytes without moving the timestamps, so what
// is kept is read again once it is a second old, whatever the status says.

namespace tallowmere {

/// The largest file whose content is kept.
constexpr int64_t kSmallFileMax = 64 * 1024;

/// How long kept content is served after it was read before it is read again, in nanoseconds.
constexpr int64_t kSmallFileRecheckNs = 1000 * 1000 * 1000;

/// A bounded cache of small regular files' contents, keyed by POSIX path. When full, the entry
/// stored longest ago goes first.
class SmallFileCache {
 public:
  /// Where the settle rule reads the time.
  using Clock = WallTime (*)();

  explicit SmallFileCache(std::size_t maxEntries = 1024, std::size_t maxBytes = 8 * 1024 * 1024,
                          Clock clock = WallClockNow);

  /// The content kept for `path` when it was read under exactly `identity` less than a second
  /// ago; nothing otherwise. An entry whose file has changed since, or that is due to be read
  /// again, is dropped here, and the next Fill keeps the bytes read then.
  std::shared_ptr<const std::string> Find(const std::string& path, const FileIdentity& identity);

  /// Reads `file`, just opened at `path`, whole and keeps it, when it is small, regular, the
  /// file `identity` describes (its descriptor's status agrees) and settled (see SettledBefore);
  /// the content read, or nothing when any of that fails and the transfer reads the file itself.
  std::shared_ptr<const std::string> Fill(const std::string& path, const FileIdentity& identity,
                                          const ReadOnlyFile& file);

  /// Keeps `content` for `path` under `identity`, as read now, evicting as the bounds need; false
  /// when it can never fit. The caller has checked the settle rule.
  bool Store(const std::string& path, const FileIdentity& identity,
             std::shared_ptr<const std::string> content);

  /// Sets where the settle rule reads the time (a test moves it past the racy second).
  void SetClock(Clock clock) noexcept { clock_ = clock; }
  std::size_t Entries() const noexcept { return store_.Entries(); }
  /// How many bytes of content are kept.
  std::size_t Bytes() const noexcept { return store_.Weight(); }

 private:
  /// One kept file: its bytes, and when the read that gave them began.
  struct Kept {
    std::shared_ptr<const std::string> content;
    WallTime readAt;
  };
  /// Keeps `content`, read by a read that began at `readAt`.
  bool Keep(const std::string& path, const FileIdentity& identity,
            std::shared_ptr<const std::string> content, WallTime readAt);

  IdentityKeyedStore<Kept> store_;  // weighed in bytes
  Clock clock_;
};

}  // namespace tallowmere
