// Folder snapshots. The folder is read with the kernel's batch call straight from its descriptor
// (the C library's reader adds a status call, a buffer allocation and a locked call per entry);
// the names go into one text and the entries into one array, so a folder of a million names is
// two allocations, and the sort decides most pairs on a 16-byte folded key.

#include "platform/folder_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cstring>


namespace tallowmere {

namespace {

/// FoldedNameByte of eight bytes at once: each byte from 'a' to 'z' loses 0x20, every other stays.
/// The sums never carry out of a byte, since the high bit is cleared first.
constexpr uint64_t UpperAscii8(uint64_t bytes) noexcept {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t low7 = bytes & ~kHigh;
  const uint64_t aboveZ = low7 + (0x7F - 'z') * kOnes;    // high bit where low7 > 'z'
  const uint64_t atLeastA = low7 + (0x80 - 'a') * kOnes;  // high bit where low7 >= 'a'
  const uint64_t lower = (atLeastA ^ aboveZ) & ~bytes & kHigh;
  return bytes - (lower >> 2);
}
static_assert(UpperAscii8(0x617A415A60407B7BULL) == 0x415A415A60407B7BULL);
static_assert(UpperAscii8(0xE1FAC1DA00FF7A61ULL) == 0xE1FAC1DA00FF5A41ULL);

/// The two big-endian numbers of the first sixteen bytes of `name` in upper case, zero-padded:
/// they order as the folded names' beginnings do, a shorter beginning first, since a name holds
/// no NUL.
void SortKey(std::string_view name, uint64_t& high, uint64_t& low) noexcept {
  unsigned char first[16] = {};
  std::memcpy(first, name.data(), std::min(name.size(), sizeof first));
  std::memcpy(&high, first, 8);
  std::memcpy(&low, first + 8, 8);
  if constexpr (std::endian::native == std::endian::little) {
    high = __builtin_bswap64(high);
    low = __builtin_bswap64(low);
  }
  high = UpperAscii8(high);
  low = UpperAscii8(low);
}

/// The order of the folded names: negative, zero or positive; a shorter beginning first.
int CompareFolded(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char fa = FoldedNameByte(static_cast<unsigned char>(a[i]));
    const unsigned char fb = FoldedNameByte(static_cast<unsigned char>(b[i]));
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

/// Entry order of the original file system: the folded names, ties broken by the stored bytes so
/// the order is total.
bool NameBefore(std::string_view a, std::string_view b) noexcept {
  const int folded = CompareFolded(a, b);
  return folded != 0 ? folded < 0 : a < b;
}

/// Whether `name` is one of the two entries every folder reports first.
constexpr bool IsDots(std::string_view name) noexcept { return name == "." || name == ".."; }

/// The attribute word for an entry of the given status.
uint32_t AttributesOf(const struct stat& info) noexcept {
  return S_ISDIR(info.st_mode) ? kFolderAttribute : kFileAttribute;
}

/// The attribute word of a folder entry, and whether it is a link: from the entry type when the
/// folder read is sure, else from the status of what it names (a dangling link is a file).
uint32_t AttributesOfEntry(int folderFd, const dirent64& entry, bool& linked) {
  linked = false;
  if (entry.d_type == DT_DIR) return kFolderAttribute;
  if (entry.d_type == DT_REG) return kFileAttribute;
  struct stat info {};
  if (entry.d_type == DT_UNKNOWN) {
    if (::fstatat(folderFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return kFileAttribute;
    }
    if (!S_ISLNK(info.st_mode)) return AttributesOf(info);
  } else if (entry.d_type != DT_LNK) {
    return kFileAttribute;  // a device, FIFO or socket: not a folder
  }
  linked = true;
  if (::fstatat(folderFd, entry.d_name, &info, 0) == 0) return AttributesOf(info);
  return kFileAttribute;
}

/// Opens the folder at `folder` ("" is the working directory) for reading its entries; -1 when it
/// is no folder or cannot be read.
int OpenFolder(const std::string& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(),
                O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
}

/// Room for one batch of folder entries from the kernel, the size the C library's own folder
/// reader uses.
constexpr std::size_t kEntryBatchBytes = 32 * 1024;

}  // namespace

FolderTrouble FolderTroubleOf(int error) noexcept {
  switch (error) {
    case EACCES:
    case EPERM:
      return FolderTrouble::Forbidden;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return FolderTrouble::NoDescriptors;
    default:
      return FolderTrouble::None;
  }
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CompareFolded(a, b) == 0;
}

FolderSnapshot::FolderSnapshot(const std::vector<std::string>& names,
                               const std::vector<uint32_t>& attributes) {
  FolderSnapshotBuilder builder;
  for (std::size_t i = 0; i < names.size(); ++i) {
    builder.Add(names[i], i < attributes.size() ? attributes[i] : kFileAttribute, false);
  }
  *this = *builder.Finish();
}

std::string_view FolderSnapshot::Name(std::size_t i) const noexcept {
  const Entry& entry = entries_[i];
  return std::string_view(names_.data() + entry.offset, entry.length);
}

std::optional<std::string_view> FolderSnapshot::Match(std::string_view name) const {
  for (std::size_t i = 0; i < dots_; ++i) {
    if (Name(i) == name) return Name(i);
  }
  uint64_t high = 0;
  uint64_t low = 0;
  SortKey(name, high, low);
  // The first entry whose folded name is not below `name`'s; the keys decide unless they tie.
  const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(dots_);
  auto it = std::lower_bound(first, entries_.end(), name, [&](const Entry& entry,
                                                              std::string_view wanted) {
    if (entry.keyHigh != high) return entry.keyHigh < high;
    if (entry.keyLow != low) return entry.keyLow < low;
    return CompareFolded(std::string_view(names_.data() + entry.offset, entry.length), wanted) < 0;
  });
  std::optional<std::string_view> found;
  // Names equal without regard to case sit together, in byte order: the first of them is the
  // one a scan would choose, unless the name itself is among them.
  for (; it != entries_.end(); ++it) {
    const std::string_view candidate(names_.data() + it->offset, it->length);
    if (it->keyHigh != high || it->keyLow != low || CompareFolded(candidate, name) != 0) break;
    if (candidate == name) return candidate;
    if (!found) found = candidate;
  }
  return found;
}

std::size_t FolderSnapshot::Bytes() const noexcept {
  return sizeof(FolderSnapshot) + names_.capacity() + entries_.capacity() * sizeof(Entry);
}

FolderSnapshotBuilder::FolderSnapshotBuilder() : snapshot_(std::make_shared<FolderSnapshot>()) {
  // The platform reports "." and ".." first in every folder; the folder's own copies are skipped
  // so each appears once even where a file system omits them.
  for (std::string_view dots : {std::string_view("."), std::string_view("..")}) {
    FolderSnapshot::Entry entry;
    entry.offset = snapshot_->names_.size();
    entry.length = static_cast<uint32_t>(dots.size());
    entry.attributes = kFolderAttribute;
    SortKey(dots, entry.keyHigh, entry.keyLow);
    snapshot_->names_.append(dots);
    snapshot_->entries_.push_back(entry);
  }
  snapshot_->dots_ = 2;
}

void FolderSnapshotBuilder::Add(std::string_view name, uint32_t attributes, bool linked) {
  if (IsDots(name)) return;
  FolderSnapshot::Entry entry;
  entry.offset = snapshot_->names_.size();
  entry.length = static_cast<uint32_t>(name.size());
  entry.attributes = static_cast<uint16_t>(attributes);
  entry.linked = linked ? 1 : 0;
  SortKey(name, entry.keyHigh, entry.keyLow);
  snapshot_->names_.append(name);
  snapshot_->entries_.push_back(entry);
}

std::size_t FolderSnapshotBuilder::Bytes() const noexcept { return snapshot_->Bytes(); }

std::shared_ptr<const FolderSnapshot> FolderSnapshotBuilder::Finish() {
  FolderSnapshot& snapshot = *snapshot_;
  const std::string& names = snapshot.names_;
  std::sort(snapshot.entries_.begin() + static_cast<std::ptrdiff_t>(snapshot.dots_),
            snapshot.entries_.end(),
            [&names](const FolderSnapshot::Entry& a, const FolderSnapshot::Entry& b) {
              if (a.keyHigh != b.keyHigh) return a.keyHigh < b.keyHigh;
              if (a.keyLow != b.keyLow) return a.keyLow < b.keyLow;
              // The same sixteen folded bytes: a case variant or a long shared beginning.
              return NameBefore(std::string_view(names.data() + a.offset, a.length),
                                std::string_view(names.data() + b.offset, b.length));
            });
  // A snapshot may be kept for long: it holds what it needs and no growth room.
  snapshot.names_.shrink_to_fit();
  snapshot.entries_.shrink_to_fit();
  std::shared_ptr<const FolderSnapshot> done = std::move(snapshot_);
  snapshot_ = std::make_shared<FolderSnapshot>();
  return done;
}

FolderRead ReadFolder(const std::string& folder, std::size_t maxBytes,
                      const std::vector<std::string>& names, const std::atomic<bool>* abandon) {
  FolderRead read;
  const int folderFd = OpenFolder(folder);
  if (folderFd < 0) {
    read.error = errno;  // not a folder, gone, or not readable: the answer tells which
    return read;
  }
  struct stat info {};
  if (::fstat(folderFd, &info) != 0) {
    read.error = errno;
    ::close(folderFd);  // read-only: nothing can be lost at close
    return read;
  }
  read.identity = IdentityOf(info);

  std::vector<unsigned char> batch(kEntryBatchBytes);
  FolderSnapshotBuilder all;
  FolderSnapshotBuilder matching;
  bool overflowed = false;
  const auto asked = [&names](std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [name](const std::string& n) { return EqualsIgnoringAsciiCase(n, name); });
  };
  for (;;) {
    if (abandon != nullptr && abandon->load(std::memory_order_relaxed)) {
      ::close(folderFd);
      return FolderRead{};
    }
    // The end of the folder and a failure both end the reading.
    const ssize_t filled = ::getdents64(folderFd, batch.data(), batch.size());
    if (filled <= 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(filled);) {
      // The kernel lays the records out one after the other, each aligned for its fields.
      const auto* entry = reinterpret_cast<const dirent64*>(batch.data() + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (IsDots(name)) continue;
      if (overflowed && !asked(name)) continue;
      bool linked = false;
      const uint32_t attributes = AttributesOfEntry(folderFd, *entry, linked);
      (overflowed ? matching : all).Add(name, attributes, linked);
      if (!overflowed && all.Bytes() > maxBytes) {
        // Too many names to keep: from here on only those asked for, the ones so far included.
        overflowed = true;
        std::shared_ptr<const FolderSnapshot> sofar = all.Finish();
        for (std::size_t i = 2; i < sofar->Size(); ++i) {
          if (asked(sofar->Name(i))) {
            matching.Add(sofar->Name(i), sofar->Attributes(i), sofar->Linked(i));
          }
        }
      }
    }
  }
  ::close(folderFd);  // read-only: nothing can be lost at close
  read.opened = true;
  if (overflowed) {
    read.tooBig = true;
    read.partial = matching.Finish();
  } else {
    read.snapshot = all.Finish();
  }
  return read;
}

bool LinkNamesFolder(const std::string& folder, std::string_view name) {
  std::string path = folder.empty() ? std::string(".") : folder;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<FileIdentity> EntryStatus(const std::string& folder, std::string_view name) {
  std::string path = folder.empty() ? std::string(".") : folder;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return IdentityOf(info);
}

bool ReadFolderBatch(const std::string& folder, int64_t& position, std::vector<BatchEntry>& out) {
  const int folderFd = OpenFolder(folder);
  if (folderFd < 0) return false;
  bool more = false;
  if (position == 0 || ::lseek(folderFd, static_cast<off_t>(position), SEEK_SET) >= 0) {
    // A quarter of a read's batch: a slice of a listing, small enough for one turn of the loop.
    alignas(dirent64) unsigned char batch[kEntryBatchBytes / 4];
    const ssize_t filled = ::getdents64(folderFd, batch, sizeof batch);
    more = filled > 0;
    for (std::size_t at = 0; more && at < static_cast<std::size_t>(filled);) {
      const auto* entry = reinterpret_cast<const dirent64*>(batch + at);
      at += entry->d_reclen;
      position = static_cast<int64_t>(entry->d_off);
      const std::string_view name = entry->d_name;
      if (IsDots(name)) continue;
      bool linked = false;
      out.push_back(BatchEntry{std::string(name), AttributesOfEntry(folderFd, *entry, linked)});
    }
  }
  ::close(folderFd);  // read-only: nothing can be lost at close
  return more;
}

}  // namespace tallowmere
