// The directory search. A pattern without wildcards is one resolved path and one stat(), because
// the probes ask that on every request; a wildcard pattern reads its folder once into a snapshot
// that the search then hands out entry by entry.
//
// Fields filled: the attribute word and the name always. The single-name form also fills the
// size and the three times from stat(), as FILETIME (100 ns steps since 1601-01-01 UTC), with the
// status-change time standing in for the creation time the file system does not keep. The
// wildcard form leaves size and times zero: nothing reads them, and a stat() per entry is exactly
// the cost the entry types of readdir spare the listing.

#include "platform/find_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win_path.h"
#include "platform/win_path_stat.h"

namespace tallowmere {

namespace {

/// Whether `c` separates names in a Windows path.
constexpr bool IsSeparator(char c) noexcept { return c == '\\' || c == '/'; }

/// ASCII upper case of one byte, the folding both the matcher and the entry order use.
constexpr unsigned char UpperAscii(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

/// One entry of a snapshot.
struct FoundEntry {
  std::string name;
  uint32_t attributes;
};

/// An open wildcard search: its snapshot and the next entry to hand out.
struct OpenSearch {
  std::vector<FoundEntry> entries;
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
FindHandleValue OpenWildcardSearch(std::vector<FoundEntry> snapshot) {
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
  search.entries = std::move(snapshot);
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

/// The attribute word of folder entry `name`: from the entry type when readdir is sure, else from
/// the status of what it names (a dangling link is a file).
uint32_t AttributesOfEntry(int folderFd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return FILE_ATTRIBUTE_DIRECTORY;
  if (entry.d_type == DT_REG) return FILE_ATTRIBUTE_NORMAL;
  if (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN) {
    struct stat info {};
    if (::fstatat(folderFd, entry.d_name, &info, 0) == 0) return AttributesOf(info);
  }
  return FILE_ATTRIBUTE_NORMAL;
}

/// An entry and its name folded to upper case, made once so sorting compares plain bytes.
struct SortedEntry {
  std::string key;
  FoundEntry entry;
};

/// Entry order of the original file system: without regard to ASCII case (upper-case folding),
/// ties broken by the bytes so the order is total.
bool EntryBefore(const SortedEntry& a, const SortedEntry& b) {
  const int folded = a.key.compare(b.key);
  if (folded != 0) return folded < 0;
  return a.entry.name < b.entry.name;
}

/// Sorts `entries` from `first` on in the file system's order.
void SortEntries(std::vector<FoundEntry>& entries, std::size_t first) {
  std::vector<SortedEntry> keyed;
  keyed.reserve(entries.size() - first);
  for (std::size_t i = first; i < entries.size(); ++i) {
    std::string key = entries[i].name;
    for (char& c : key) c = static_cast<char>(UpperAscii(static_cast<unsigned char>(c)));
    keyed.push_back({std::move(key), std::move(entries[i])});
  }
  std::sort(keyed.begin(), keyed.end(), EntryBefore);
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[first + i] = std::move(keyed[i].entry);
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
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return INVALID_HANDLE_VALUE;

  std::vector<FoundEntry> snapshot;
  // The platform reports "." and ".." first in every folder; readdir's own copies are dropped
  // below so each appears once even where a file system omits them.
  for (std::string_view dots : {std::string_view("."), std::string_view("..")}) {
    if (WildcardMatch(lastName, dots)) {
      snapshot.push_back({std::string(dots), FILE_ATTRIBUTE_DIRECTORY});
    }
  }
  const size_t dotCount = snapshot.size();
  const int folderFd = ::dirfd(dir);
  // readdir ends with nullptr at the end and on a failure alike; a folder that fails half-way
  // lists what was read, as a folder changing during the read would.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !WildcardMatch(lastName, name)) continue;
    snapshot.push_back({std::string(name), AttributesOfEntry(folderFd, *entry)});
  }
  ::closedir(dir);
  SortEntries(snapshot, dotCount);

  if (snapshot.empty()) return INVALID_HANDLE_VALUE;
  FillEntry(data, snapshot.front().name, snapshot.front().attributes);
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
  // Every listing asks with these; they take every name.
  if (pattern == "*" || pattern == "*.*") return true;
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
  if (search == nullptr || search->next >= search->entries.size()) return 0;
  const FoundEntry& entry = search->entries[search->next++];
  FillEntry(data, entry.name, entry.attributes);
  return 1;
}

void FindClose(FindHandleValue handle) {
  OpenSearch* search = FindOpen(handle);
  if (search == nullptr) return;  // single-name and unknown handles hold nothing to free
  search->entries = {};           // give the snapshot's memory back, not just its size
  search->next = 0;
  search->inUse = false;
  Table().freeSlots.push_back(static_cast<size_t>(handle) - 1);
}

}  // namespace tallowmere
