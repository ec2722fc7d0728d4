#pragma once
// The heads of whole-file answers made lately, each kept beside everything it was made from: the
// file version (its identity, as the status taken for this request shows it), the type, the
// caching, the added fields, the framing and the representation (its coding, and whether it
// varies with Accept-Encoding). A head is a pure function of those, so one whose inputs all match
// is the head that would be made again, and a file that changes in any way finds its entry
// unequal. Each holds the Date line too, the one part that changes from second to second: it is
// written over in place. One loop's: never shared.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "http/answer_head.h"
#include "platform/content_coding.h"
#include "platform/file_identity.h"

namespace tallowmere {

/// What a whole-file head is made from beside the file version.
struct WholeHeadKey {
  std::string_view type;     // the content type
  int32_t cacheSeconds = 0;  // what the Cache-Control value is made from (CachingFor)
  std::string_view added;    // the fields the configuration adds, whole lines
  Framing framing;
  ContentCoding coding = ContentCoding::Identity;  // the coding the body goes in
  bool vary = false;                               // the answer depends on Accept-Encoding
};

/// A kept connection asking for the same files again spares the validators' and the head's
/// making.
class WholeHeads {
 public:
  /// The head for `identity` under `key`, made by `make` unless kept, with `dateLine` after its
  /// status line and the added fields before its empty line (StampHead). `identity` is that of
  /// the bytes sent: a precompressed copy's own, or the file's for a copy made of it. The view
  /// holds until the next call.
  template <typename Make>
  std::string_view Find(const FileIdentity& identity, const WholeHeadKey& key,
                        std::string_view dateLine, Make&& make) {
    Entry& entry = entries_[Place(identity, key.coding)];
    if (!entry.head.empty() && entry.identity == identity && entry.framing == key.framing &&
        entry.coding == key.coding && entry.vary == key.vary &&
        entry.cacheSeconds == key.cacheSeconds && Same(entry.type, key.type) &&
        Same(entry.added, key.added)) {
      if (entry.dateLength == dateLine.size()) {
        // A new second: the date is written over the old one of the same length.
        char* const date = entry.head.data() + entry.dateAt;
        if (!dateLine.empty() && std::memcmp(date, dateLine.data(), dateLine.size()) != 0) {
          std::memcpy(date, dateLine.data(), dateLine.size());
        }
        return entry.head;
      }
    }
    entry.head.clear();  // a head left half made would never be taken for a whole one
    entry.identity = identity;
    entry.framing = key.framing;
    entry.coding = key.coding;
    entry.vary = key.vary;
    entry.type.assign(key.type);
    entry.cacheSeconds = key.cacheSeconds;
    entry.added.assign(key.added);
    const std::string made = make();
    const StampedHead stamped = StampHead(made, dateLine, key.added);
    std::string head;
    head.reserve(stamped.Size());
    for (const std::string_view part : stamped.parts) head.append(part);
    entry.dateAt = stamped.parts[0].size();
    entry.dateLength = dateLine.size();
    entry.head = std::move(head);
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
    ContentCoding coding = ContentCoding::Identity;
    bool vary = false;
    std::string type;
    int32_t cacheSeconds = 0;  // a reload may change it, or the added fields, while the file stays
    std::string added;
    std::string head;
    std::size_t dateAt = 0;      // where the Date line starts in the head
    std::size_t dateLength = 0;  // and its length
  };

  /// Whether `kept` holds `text`: the lengths first, since they mostly differ when the texts do.
  static bool Same(const std::string& kept, std::string_view text) noexcept {
    return kept.size() == text.size() &&
           (text.empty() || std::memcmp(kept.data(), text.data(), text.size()) == 0);
  }

  static std::size_t Place(const FileIdentity& identity, ContentCoding coding) noexcept {
    const uint64_t mixed =
        (identity.inode ^ (identity.device << 7) ^ (uint64_t{CodingIndex(coding)} << 40)) *
        0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(mixed >> 58);  // the top six bits: 0 to kEntries - 1
  }

  std::array<Entry, kEntries> entries_{};
};

}  // namespace tallowmere
