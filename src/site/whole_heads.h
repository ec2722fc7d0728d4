#pragma once
// The heads of whole-file answers made lately, each kept beside everything it was made from: the
// file version (its identity, as the status taken for this request shows it), the type, the
// caching and the framing. A head is a pure function of those, so one whose inputs all match is the head that
// would be made again, and a file that changes in any way finds its entry unequal. One loop's:
// never shared.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/answer_head.h"
#include "platform/file_identity.h"

namespace tallowmere {

/// A kept connection asking for the same files again spares the validators' and the head's
/// making.
class WholeHeads {
 public:
  /// The head for `identity` with `type` and `caching` under `framing`, made by `make` unless
  /// kept. The view holds until the next call.
  template <typename Make>
  std::string_view Find(const FileIdentity& identity, std::string_view type,
                        std::string_view caching, const Framing& framing, Make&& make) {
    Entry& entry = entries_[Place(identity)];
    if (!entry.head.empty() && entry.identity == identity && entry.framing == framing &&
        entry.type == type && entry.caching == caching) {
      return entry.head;
    }
    entry.head.clear();  // a head left half made would never be taken for a whole one
    entry.identity = identity;
    entry.framing = framing;
    entry.type.assign(type);
    entry.caching.assign(caching);
    entry.head = make();
    return entry.head;
  }

 private:
  /// Few entries, each at a place its file chooses: the files a site's pages use at once. A file
  /// asked under another framing (or a file whose place is taken) makes its head anew. Memory is
  /// bounded by the entries' number.
  static constexpr std::size_t kEntries = 64;
  struct Entry {
    FileIdentity identity;
    Framing framing;
    std::string type;
    std::string caching;  // a reload may change it while the file stays as it was
    std::string head;
  };

  static std::size_t Place(const FileIdentity& identity) noexcept {
    const uint64_t mixed = (identity.inode ^ (identity.device << 7)) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(mixed >> 58);  // the top six bits: 0 to kEntries - 1
  }

  std::array<Entry, kEntries> entries_{};
};

}  // namespace tallowmere
