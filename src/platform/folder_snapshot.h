#pragma once
// One folder's entries as one read of it found them, in the original platform's order ("." and
// ".." first, then every other name without regard to ASCII case). Reading touches nothing but
// the folder and the snapshot it makes, so it may run on any thread; a snapshot never changes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

// The same snapshot answers the case-blind match of a miss and hands the entries out to
// listings, so a folder that has not changed is read once for both.

namespace tallowmere {

/// The attribute word of an entry that is a folder, and of any other entry.
constexpr uint32_t kFolderAttribute = 16;
constexpr uint32_t kFileAttribute = 128;

/// The entries of one folder, sorted, with the attribute word of each.
class FolderSnapshot {
 public:
  /// The names `names` with their attribute words `attributes` (parallel), dots included or not;
  /// "." and ".." are put first and everything else is sorted. For tests and small folders.
  FolderSnapshot(const std::vector<std::string>& names, const std::vector<uint32_t>& attributes);
  /// No entries at all, not even "." and "..": what an unreadable folder lends.
  FolderSnapshot() = default;

  /// How many entries it holds, "." and ".." included.
  std::size_t Size() const noexcept { return entries_.size(); }
  /// The stored name of entry `i`.
  std::string_view Name(std::size_t i) const noexcept;
  /// The attribute word of entry `i` as the read found it.
  uint32_t Attributes(std::size_t i) const noexcept { return entries_[i].attributes; }
  /// Whether entry `i` is a symbolic link: what it names may change while the folder does not,
  /// so its type is looked up again when it is handed out.
  bool Linked(std::size_t i) const noexcept { return entries_[i].linked != 0; }
  /// `name` itself when the folder holds it, else the first name in byte order equal to it
  /// without regard to ASCII case, else nothing.
  std::optional<std::string_view> Match(std::string_view name) const;
  /// The memory it holds, for the index's budget.
  std::size_t Bytes() const noexcept;

 private:
  friend class FolderSnapshotBuilder;
  /// One entry. Its name lies in the snapshot's one text of names; the first sixteen bytes of the
  /// upper-case name, read as two big-endian numbers, decide most comparisons without the names.
  struct Entry {
    uint64_t keyHigh = 0;
    uint64_t keyLow = 0;
    std::size_t offset = 0;
    uint32_t length = 0;
    uint16_t attributes = 0;
    uint16_t linked = 0;
  };
  static_assert(sizeof(Entry) == 32, "an entry costs 32 bytes beyond its name");

  std::string names_;
  std::vector<Entry> entries_;
  std::size_t dots_ = 0;  // how many of the first entries are "." and ".."
};

/// Grows a snapshot entry by entry, then sorts it once.
class FolderSnapshotBuilder {
 public:
  /// A snapshot holding "." and ".." so far.
  FolderSnapshotBuilder();
  /// Adds one entry; "." and ".." are added first by the builder itself and skipped here.
  void Add(std::string_view name, uint32_t attributes, bool linked);
  /// The memory the snapshot would hold now.
  std::size_t Bytes() const noexcept;
  /// Sorts and hands the snapshot over, trimmed to what it holds.
  std::shared_ptr<const FolderSnapshot> Finish();

 private:
  std::shared_ptr<FolderSnapshot> snapshot_;
};

/// Why a folder could not be read, as far as an answer must tell it.
enum class FolderTrouble {
  None,           // it could be read, or it is gone (what names it names nothing)
  Forbidden,      // the server may not read it
  NoDescriptors,  // the process is short of descriptors (or memory) for a moment
};

/// The trouble the system's error number `error` from opening a folder stands for.
FolderTrouble FolderTroubleOf(int error) noexcept;

/// What one read of a folder gave.
struct FolderRead {
  /// Whether the folder could be opened and read at all.
  bool opened = false;
  /// The system's error number when it could not be opened.
  int error = 0;
  /// The identity of the folder that was read (its descriptor's status).
  FileIdentity identity;
  /// Every entry, or null when the folder could not be read or its names outgrew the limit.
  std::shared_ptr<const FolderSnapshot> snapshot;
  /// Set when the names outgrew the limit: then `partial` holds only the entries equal without
  /// regard to case to one of the names asked for, enough to answer those names.
  bool tooBig = false;
  std::shared_ptr<const FolderSnapshot> partial;
};

/// Reads the folder at POSIX path `folder` ("" is the working directory) into a snapshot, as long
/// as it holds no more than `maxBytes`; past that only the entries matching one of `names` are
/// kept. A read of a folder that fails half-way gives what was read, as a folder changing during
/// the read would. When `abandon` becomes true the read stops at the next batch and gives nothing.
FolderRead ReadFolder(const std::string& folder, std::size_t maxBytes,
                      const std::vector<std::string>& names,
                      const std::atomic<bool>* abandon = nullptr);

/// One entry of a batch read as a search goes, for folders too big for a snapshot.
struct BatchEntry {
  std::string name;
  uint32_t attributes = 0;
};

/// Reads the next batch of entries of the folder at POSIX path `folder` from reading position
/// `position` (0: the start) into `out`, in the file system's own order, "." and ".." skipped;
/// `position` then stands after the batch. The folder is opened and closed again for each batch,
/// so nothing stays open between them. False at the end of the folder or on a failure.
bool ReadFolderBatch(const std::string& folder, int64_t& position, std::vector<BatchEntry>& out);

/// Whether the entry `name` of the folder at POSIX path `folder` ("" is the working directory),
/// a symbolic link, names a folder now (a dangling link names none).
bool LinkNamesFolder(const std::string& folder, std::string_view name);

/// The status of the entry `name` of the folder at POSIX path `folder` ("" is the working
/// directory), links followed: what a listing for people shows of it. Nothing when it is gone
/// or a link that leads nowhere.
std::optional<FileIdentity> EntryStatus(const std::string& folder, std::string_view name);

/// The ASCII upper case of one byte of a name, the folding every name match and the entry order
/// use. The platform's own: the shared byte helpers live in a layer above it.
constexpr unsigned char FoldedNameByte(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

/// Whether the names `a` and `b` are equal without regard to ASCII case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

}  // namespace tallowmere
