#pragma once
// What the file system shows of a file and of its precompressed copies beside it (NAME.br,
// NAME.zst, NAME.gz), for the rule that decides which copies may stand in for it. Only looks:
// never opens, reads or follows a copy.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/content_coding.h"
#include "platform/file_identity.h"

namespace tallowmere {

/// What one status showed of a path.
struct EntryFacts {
  bool exists = false;
  bool regular = false;  // a regular file (never a folder, a device or a FIFO)
  bool link = false;     // a symbolic link itself, as lstat sees it
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  /// Where the entry is, so the caller can tell that what it opens later is this entry.
  uint64_t device = 0;
  uint64_t inode = 0;
  /// The whole status, so a copy that stands in for its file can be kept and checked as any file.
  FileIdentity identity;
};

/// What was seen of a file and of each of its precompressed copies.
struct SidecarFacts {
  EntryFacts original;
  std::array<EntryFacts, kCodingCount> sidecars;  // by CodingIndex; identity's stays absent

  const EntryFacts& Sidecar(ContentCoding coding) const { return sidecars[CodingIndex(coding)]; }
  EntryFacts& Sidecar(ContentCoding coding) { return sidecars[CodingIndex(coding)]; }
};

/// The path of the copy of `path` in `coding` ("site/app.js" gives "site/app.js.br").
std::string SidecarPath(std::string_view path, ContentCoding coding);

/// Looks at the file `path` (a POSIX path as on disk) with stat, links followed, since that is
/// what an answer sends, and at each copy beside it with lstat, so a link there shows as one.
/// A path that cannot be looked at counts as absent.
SidecarFacts ProbeSidecars(const std::string& path);

/// As ProbeSidecars, for a file whose status was just taken (`original`, as resolution found
/// it): only the copies are looked at, and only those in `codings`.
SidecarFacts ProbeSidecarsOf(const std::string& path, const FileIdentity& original,
                             CodingSet codings);

}  // namespace tallowmere
