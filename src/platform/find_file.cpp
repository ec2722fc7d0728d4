// The directory search. A pattern without wildcards is one resolved path and one stat(), because
// the probes ask that on every request; a wildcard pattern hands out the entries of its folder's
// snapshot (see folder_snapshot.h), shared with every other search of the unchanged folder, one
// at a time.
//
// Fields filled: the attribute word and the name always. The single-name form also fills the
// size and the three times from stat(), as FILETIME (100 ns steps since 1601-01-01 UTC), with the
// status-change time standing in for the creation time the file system does not keep. The
// wildcard form leaves size and times zero: nothing reads them, and a stat() per entry is exactly
// the cost the entry types of the folder read spare the listing.

#include "platform/find_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/folder_loans.h"
#include "platform/folder_snapshot.h"
#include "platform/win_path.h"
#include "platform/win_path_stat.h"

namespace tallowmere {

namespace {

/// Whether `pattern` is one of the two that every listing asks with, which take every name.
constexpr bool TakesEveryName(std::string_view pattern) noexcept {
  return pattern == "*" || pattern == "*.*";
}

/// An open wildcard search: the entries it hands out and where it stands. A folder too big for a
/// snapshot is read a batch at a time as the search goes, in the file system's own order.
struct OpenSearch {
  std::shared_ptr<const FolderSnapshot> snapshot;
  std::string folder;   // POSIX, for the type of linked entries and for batches
  std::string pattern;  // empty when every name is taken
  std::size_t next = 0;
  bool batched = false;
  int64_t position = 0;
  std::vector<BatchEntry> batch;
  bool ended = false;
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

/// Stores `search` as an open search whose first entry is already handed out.
FindHandleValue OpenWildcardSearch(OpenSearch search) {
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
  table.searches[index] = std::move(search);
  table.searches[index].inUse = true;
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

/// The attribute word of what the link `name` in `folder` names now (a dangling link is a file).
uint32_t AttributesOfLink(const std::string& folder, std::string_view name) {
  std::string path = folder.empty() ? std::string(".") : folder;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FILE_ATTRIBUTE_NORMAL;
  return AttributesOf(info);
}

/// Fills `data` with the search's next entry that its pattern takes; false when none is left.
bool HandOutNext(OpenSearch& search, WIN32_FIND_DATA& data) {
  if (!search.batched) {
    const FolderSnapshot& snapshot = *search.snapshot;
    while (search.next < snapshot.Size()) {
      const std::size_t i = search.next++;
      const std::string_view name = snapshot.Name(i);
      if (!search.pattern.empty() && !WildcardMatch(search.pattern, name)) continue;
      // A link may name something else now than when the folder was read.
      const uint32_t attributes =
          snapshot.Linked(i) ? AttributesOfLink(search.folder, name) : snapshot.Attributes(i);
      FillEntry(data, name, attributes);
      return true;
    }
    return false;
  }
  for (;;) {
    while (search.next < search.batch.size()) {
      const BatchEntry& entry = search.batch[search.next++];
      if (!search.pattern.empty() && !WildcardMatch(search.pattern, entry.name)) continue;
      FillEntry(data, entry.name, entry.attributes);
      return true;
    }
    if (search.ended) return false;
    search.batch.clear();
    search.next = 0;
    search.ended = !ReadFolderBatch(search.folder, search.position, search.batch);
  }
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

/// The search for a wildcard last name: the entries of the folder's snapshot that match.
FindHandleValue FindWildcard(std::string_view folderPart, std::string_view lastName,
                             WIN32_FIND_DATA& data) {
  OpenSearch search;
  struct stat info {};
  if (folderPart.empty()) {
    if (::stat(".", &info) != 0) return INVALID_HANDLE_VALUE;
  } else {
    // The folder part ends in a separator, so only a folder resolves.
    std::optional<std::string> resolved = ResolveWinPathStat(folderPart, info);
    if (!resolved) return INVALID_HANDLE_VALUE;
    search.folder = std::move(*resolved);
  }
  const std::optional<FolderEntries> entries = EntriesOfFolder(search.folder, IdentityOf(info));
  if (!entries || !entries->opened) return INVALID_HANDLE_VALUE;
  search.snapshot = entries->snapshot;
  if (!search.snapshot) {
    // Too many names for a snapshot: "." and "..", then the folder as it reads.
    search.batched = true;
    search.batch = {BatchEntry{".", FILE_ATTRIBUTE_DIRECTORY},
                    BatchEntry{"..", FILE_ATTRIBUTE_DIRECTORY}};
  }
  // The usual pattern takes every name; that is asked once, not once per entry.
  if (!TakesEveryName(lastName)) search.pattern = std::string(lastName);
  if (!HandOutNext(search, data)) return INVALID_HANDLE_VALUE;
  const FindHandleValue handle = OpenWildcardSearch(std::move(search));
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
               (pattern[p] == '?' || FoldedNameByte(static_cast<unsigned char>(pattern[p])) ==
                                         FoldedNameByte(static_cast<unsigned char>(name[n])))) {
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
  if (IsWinPathSeparator(pattern.back())) return INVALID_HANDLE_VALUE;

  size_t cut = pattern.size();
  while (cut > 0 && !IsWinPathSeparator(pattern[cut - 1])) --cut;
  const std::string_view lastName = pattern.substr(cut);
  if (lastName.find_first_of("*?") == std::string_view::npos) {
    return FindSingle(pattern, lastName, data);
  }
  return FindWildcard(pattern.substr(0, cut), lastName, data);
}

int FindNextFileA(FindHandleValue handle, WIN32_FIND_DATA& data) {
  OpenSearch* search = FindOpen(handle);
  if (search == nullptr) return 0;
  return HandOutNext(*search, data) ? 1 : 0;
}

void FindClose(FindHandleValue handle) {
  OpenSearch* search = FindOpen(handle);
  if (search == nullptr) return;  // single-name and unknown handles hold nothing to free
  *search = OpenSearch{};         // gives its share of the snapshot back, and its batch's memory
  Table().freeSlots.push_back(static_cast<size_t>(handle) - 1);
}

}  // namespace tallowmere
