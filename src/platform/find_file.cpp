// The directory search. A pattern without wildcards is one resolved path and one stat(), because
// the probes ask that on every request; a wildcard pattern reads its folder once into a snapshot
// that the search then hands out entry by entry.
//
// Fields filled: the attribute word and the name always. The single-name form also fills the
// size and the three times from stat(), as FILETIME (100 ns steps since 1601-01-01 UTC), with the
// status-change time standing in for the creation time the file system does not keep. The
// wildcard form leaves size and times zero: nothing reads them, and a stat() per entry is exactly
// the cost the entry types of the folder read spare the listing.

#include "platform/find_file.h"

#include <dirent.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win_path.h"
#include "platform/win_path_stat.h"

namespace tallowmere {

namespace {

/// Whether `pattern` is one of the two that every listing asks with, which take every name.
constexpr bool TakesEveryName(std::string_view pattern) noexcept {
  return pattern == "*" || pattern == "*.*";
}

/// Whether `c` separates names in a Windows path.
constexpr bool IsSeparator(char c) noexcept { return c == '\\' || c == '/'; }

/// ASCII upper case of one byte, the folding both the matcher and the entry order use.
constexpr unsigned char UpperAscii(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

/// One entry of a snapshot. Its name lies in the snapshot's one text of names, so a folder costs
/// two growing buffers rather than one allocation per long name; the first sixteen bytes of the
/// upper-case name, read as two big-endian numbers, let the sort decide most pairs without
/// looking at the names.
struct FoundEntry {
  uint64_t keyHigh = 0;
  uint64_t keyLow = 0;
  size_t offset = 0;
  uint32_t length = 0;
  uint32_t attributes = 0;
};

/// A folder as read at the start of a search: the entries in the order they are handed out.
struct Snapshot {
  std::string names;
  std::vector<FoundEntry> entries;

  /// The stored name of one of this snapshot's entries.
  std::string_view NameOf(const FoundEntry& entry) const noexcept {
    return std::string_view(names.data() + entry.offset, entry.length);
  }
};

/// An open wildcard search: its snapshot and the next entry to hand out.
struct OpenSearch {
  Snapshot snapshot;
  size_t next = 0;
  bool inUse = false;
};

/// Handles from this value up belong to single-name searches, which hold no table entry: their
/// one entry was handed out by FindFirstFileA, so FindNextFileA has nothing left for them.
constexpr FindHandleValue kSingleHandleBase = 0x40000000;

/// The open wildcard searches; handle h is entry h - 1. One thread uses it, so no lock.
struct SearchTable {
  std::vector<OpenSearch> searches;
  std::vector<size_t> freeSlots;
  uint32_t singleCounter = 0;
  std::vector<unsigned char> entryBatch;  // the folder reader's batch, kept for the next folder
};

/// The process's one table, made on first use so no static order matters.
SearchTable& Table() {
  static SearchTable table;
  return table;
}

/// The search behind a wildcard handle, or nullptr for unknown and single-name handles.
OpenSearch* FindOpen(FindHandleValue handle) {
  SearchTable& table = Table();
  if (handle <= 0 || handle >= kSingleHandleBase) return nullptr;
  const size_t index = static_cast<size_t>(handle) - 1;
  if (index >= table.searches.size() || !table.searches[index].inUse) return nullptr;
  return &table.searches[index];
}

/// A handle for a finished single-name search, positive and never colliding with table handles.
FindHandleValue SingleHandle() {
  SearchTable& table = Table();
  table.singleCounter = (table.singleCounter + 1) % 0x3FFFFFFF;
  return kSingleHandleBase + static_cast<FindHandleValue>(table.singleCounter);
}

/// Stores `snapshot` as an open search whose first entry is already handed out.
FindHandleValue OpenWildcardSearch(Snapshot snapshot) {
  SearchTable& table = Table();
  size_t index;
  if (!table.freeSlots.empty()) {
    index = table.freeSlots.back();
    table.freeSlots.pop_back();
  } else {
    index = table.searches.size();
    if (index + 1 >= static_cast<size_t>(kSingleHandleBase)) return INVALID_HANDLE_VALUE;
    table.searches.emplace_back();
  }
  OpenSearch& search = table.searches[index];
  search.snapshot = std::move(snapshot);
  search.next = 1;
  search.inUse = true;
  return static_cast<FindHandleValue>(index + 1);
}

/// A 64-bit FILETIME for a POSIX time.
FILETIME ToFileTime(const struct timespec& time) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
  const int64_t ticks = (static_cast<int64_t>(time.tv_sec) + kSecondsFrom1601To1970) * 10000000LL +
                        static_cast<int64_t>(time.tv_nsec) / 100;
  const uint64_t value = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
  FILETIME result;
  result.dwLowDateTime = static_cast<uint32_t>(value & 0xFFFFFFFFu);
  result.dwHighDateTime = static_cast<uint32_t>(value >> 32);
  return result;
}

/// Clears `data` and writes the name and attributes into it; names past 259 bytes are cut.
void FillEntry(WIN32_FIND_DATA& data, std::string_view name, uint32_t attributes) {
  data = WIN32_FIND_DATA{};
  data.dwFileAttributes = attributes;
  const size_t length = std::min(name.size(), sizeof(data.cFileName) - 1);
  std::memcpy(data.cFileName, name.data(), length);
}

/// The attribute word for an entry of the given status.
uint32_t AttributesOf(const struct stat& info) noexcept {
  return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

/// The attribute word of a folder entry: from the entry type when the folder read is sure, else
/// from the status of what it names (a dangling link is a file).
uint32_t AttributesOfEntry(int folderFd, const dirent64& entry) {
  if (entry.d_type == DT_DIR) return FILE_ATTRIBUTE_DIRECTORY;
  if (entry.d_type == DT_REG) return FILE_ATTRIBUTE_NORMAL;
  if (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN) {
    struct stat info {};
    if (::fstatat(folderFd, entry.d_name, &info, 0) == 0) return AttributesOf(info);
  }
  return FILE_ATTRIBUTE_NORMAL;
}

/// Room for one batch of folder entries from the kernel, the size the C library's own folder
/// reader uses; it lives in the search table, so reading a folder allocates nothing for it.
constexpr size_t kEntryBatchBytes = 32 * 1024;

/// Calls `take` with every entry of the open folder `folderFd`, batch by batch. The end of the
/// folder and a failure both end the reading: a folder that fails half-way gives what was read,
/// as a folder changing during the read would.
template <typename Take>
void ForEachFolderEntry(int folderFd, Take&& take) {
  std::vector<unsigned char>& batch = Table().entryBatch;
  if (batch.size() < kEntryBatchBytes) batch.resize(kEntryBatchBytes);
  for (;;) {
    const ssize_t filled = ::getdents64(folderFd, batch.data(), batch.size());
    if (filled <= 0) return;
    for (size_t at = 0; at < static_cast<size_t>(filled);) {
      // The kernel lays the records out one after the other, each aligned for its fields.
      const auto* entry = reinterpret_cast<const dirent64*>(batch.data() + at);
      take(*entry);
      at += entry->d_reclen;
    }
  }
}

/// UpperAscii of eight bytes at once: each byte from 'a' to 'z' loses 0x20, every other stays.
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

/// Two big-endian numbers of the first sixteen bytes of `name` in upper case, zero-padded: they
/// order as the folded names' beginnings do, a shorter beginning first, since a name holds no NUL.
void SetSortKey(FoundEntry& entry, std::string_view name) noexcept {
  unsigned char first[16] = {};
  std::memcpy(first, name.data(), std::min(name.size(), sizeof first));
  uint64_t high;
  uint64_t low;
  std::memcpy(&high, first, 8);
  std::memcpy(&low, first + 8, 8);
  if constexpr (std::endian::native == std::endian::little) {
    high = __builtin_bswap64(high);
    low = __builtin_bswap64(low);
  }
  entry.keyHigh = UpperAscii8(high);
  entry.keyLow = UpperAscii8(low);
}

/// Entry order of the original file system: without regard to ASCII case (upper-case folding),
/// ties broken by the bytes so the order is total. The whole rule; the sort needs it only where
/// two sort keys are equal.
bool NameBefore(std::string_view a, std::string_view b) noexcept {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char fa = UpperAscii(static_cast<unsigned char>(a[i]));
    const unsigned char fb = UpperAscii(static_cast<unsigned char>(b[i]));
    if (fa != fb) return fa < fb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

/// Sorts the snapshot's entries from `first` on in the file system's order.
void SortEntries(Snapshot& snapshot, std::size_t first) {
  const auto before = [&snapshot](const FoundEntry& a, const FoundEntry& b) {
    if (a.keyHigh != b.keyHigh) return a.keyHigh < b.keyHigh;
    if (a.keyLow != b.keyLow) return a.keyLow < b.keyLow;
    // The same sixteen folded bytes: a case variant or a long shared beginning.
    return NameBefore(snapshot.NameOf(a), snapshot.NameOf(b));
  };
  std::sort(snapshot.entries.begin() + static_cast<std::ptrdiff_t>(first), snapshot.entries.end(),
            before);
}

/// Adds `name` to the end of the snapshot.
void AddEntry(Snapshot& snapshot, std::string_view name, uint32_t attributes) {
  FoundEntry entry;
  entry.offset = snapshot.names.size();
  entry.length = static_cast<uint32_t>(name.size());
  entry.attributes = attributes;
  SetSortKey(entry, name);
  snapshot.names.append(name);
  snapshot.entries.push_back(entry);
}

/// The search for a pattern without wildcards: at most the one entry the path names.
FindHandleValue FindSingle(std::string_view pattern, std::string_view lastName,
                           WIN32_FIND_DATA& data) {
  struct stat info {};
  const std::optional<std::string> resolved = ResolveWinPathStat(pattern, info);
  if (!resolved) return INVALID_HANDLE_VALUE;
  std::string_view name = lastName;
  if (lastName != "." && lastName != "..") {
    // The name as stored, which may differ in case from the one asked for.
    const size_t slash = resolved->rfind('/');
    name = slash == std::string::npos ? std::string_view(*resolved)
                                      : std::string_view(*resolved).substr(slash + 1);
  }
  FillEntry(data, name, AttributesOf(info));
  data.ftCreationTime = ToFileTime(info.st_ctim);
  data.ftLastAccessTime = ToFileTime(info.st_atim);
  data.ftLastWriteTime = ToFileTime(info.st_mtim);
  const uint64_t size = info.st_size < 0 ? 0 : static_cast<uint64_t>(info.st_size);
  data.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  data.nFileSizeLow = static_cast<uint32_t>(size & 0xFFFFFFFFu);
  return SingleHandle();
}

/// The search for a wildcard last name: a sorted snapshot of the folder's matching entries.
FindHandleValue FindWildcard(std::string_view folderPart, std::string_view lastName,
                             WIN32_FIND_DATA& data) {
  std::string folder = ".";
  if (!folderPart.empty()) {
    // The folder part ends in a separator, so only a folder resolves.
    std::optional<std::string> resolved = ResolveWinPath(folderPart);
    if (!resolved) return INVALID_HANDLE_VALUE;
    folder = std::move(*resolved);
  }
  // The folder is read with the kernel's batch call straight from its descriptor: the C
  // library's reader would add a status call, a buffer allocation and a locked call per entry.
  const int folderFd =
      ::open(folder.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return INVALID_HANDLE_VALUE;

  Snapshot snapshot;
  // The platform reports "." and ".." first in every folder; the folder's own copies are dropped
  // below so each appears once even where a file system omits them.
  for (std::string_view dots : {std::string_view("."), std::string_view("..")}) {
    if (WildcardMatch(lastName, dots)) AddEntry(snapshot, dots, FILE_ATTRIBUTE_DIRECTORY);
  }
  const size_t dotCount = snapshot.entries.size();
  // The usual pattern takes every name; that is asked once, not once per entry.
  const bool takesAll = TakesEveryName(lastName);
  ForEachFolderEntry(folderFd, [&](const dirent64& entry) {
    const std::string_view name = entry.d_name;
    if (name == "." || name == ".." || (!takesAll && !WildcardMatch(lastName, name))) return;
    AddEntry(snapshot, name, AttributesOfEntry(folderFd, entry));
  });
  ::close(folderFd);  // read-only: nothing can be lost at close
  SortEntries(snapshot, dotCount);

  if (snapshot.entries.empty()) return INVALID_HANDLE_VALUE;
  const FoundEntry& front = snapshot.entries.front();
  FillEntry(data, snapshot.NameOf(front), front.attributes);
  const FindHandleValue handle = OpenWildcardSearch(std::move(snapshot));
  if (handle == INVALID_HANDLE_VALUE) data = WIN32_FIND_DATA{};
  return handle;
}

/// Plain wildcard match, "*" any run and "?" one byte, without regard to ASCII case. Greedy with
/// one remembered star: each star only ever moves forward, so the work stays bounded.
bool MatchPlain(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::string_view::npos;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || UpperAscii(static_cast<unsigned char>(pattern[p])) ==
                                         UpperAscii(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (TakesEveryName(pattern)) return true;
  if (MatchPlain(pattern, name)) return true;
  // The platform's old rule: "stem.*" also takes a name without any dot that the stem matches.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return MatchPlain(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

FindHandleValue FindFirstFileA(std::string_view pattern, WIN32_FIND_DATA& data) {
  if (pattern.empty() || pattern.find('\0') != std::string_view::npos) return INVALID_HANDLE_VALUE;
  if (IsSeparator(pattern.back())) return INVALID_HANDLE_VALUE;

  size_t cut = pattern.size();
  while (cut > 0 && !IsSeparator(pattern[cut - 1])) --cut;
  const std::string_view lastName = pattern.substr(cut);
  if (lastName.find_first_of("*?") == std::string_view::npos) {
    return FindSingle(pattern, lastName, data);
  }
  return FindWildcard(pattern.substr(0, cut), lastName, data);
}

int FindNextFileA(FindHandleValue handle, WIN32_FIND_DATA& data) {
  OpenSearch* search = FindOpen(handle);
  if (search == nullptr || search->next >= search->snapshot.entries.size()) return 0;
  const FoundEntry& entry = search->snapshot.entries[search->next++];
  FillEntry(data, search->snapshot.NameOf(entry), entry.attributes);
  return 1;
}

void FindClose(FindHandleValue handle) {
  OpenSearch* search = FindOpen(handle);
  if (search == nullptr) return;  // single-name and unknown handles hold nothing to free
  search->snapshot = {};          // give the snapshot's memory back, not just its size
  search->next = 0;
  search->inUse = false;
  Table().freeSlots.push_back(static_cast<size_t>(handle) - 1);
}

}  // namespace tallowmere
