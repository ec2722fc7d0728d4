/*
 * Turns stat results into plain facts about a file and the compressed copies beside it. One probe
 * looks at the original itself, the other starts from a status the caller already has; both then
 * try each coding's suffix and fill that coding's slot. Nothing is kept between calls.
 */
#include "platform/sidecar_probe.h"

#include <sys/stat.h>

namespace tallowmere {

namespace {

/// The facts in a status record.
EntryFacts FactsOf(const struct stat& info) noexcept {
  EntryFacts facts;
  facts.exists = true;
  facts.regular = S_ISREG(info.st_mode);
  facts.link = S_ISLNK(info.st_mode);
  facts.mtimeSec = static_cast<int64_t>(info.st_mtim.tv_sec);
  facts.mtimeNsec = static_cast<int64_t>(info.st_mtim.tv_nsec);
  facts.device = static_cast<uint64_t>(info.st_dev);
  facts.inode = static_cast<uint64_t>(info.st_ino);
  facts.identity = IdentityOf(info);
  return facts;
}

}  // namespace

std::string SidecarPath(std::string_view path, ContentCoding coding) {
  const std::string_view suffix = SidecarSuffix(coding);
  std::string sidecar;
  sidecar.reserve(path.size() + suffix.size());
  sidecar.append(path);
  sidecar.append(suffix);
  return sidecar;
}

SidecarFacts ProbeSidecars(const std::string& path) {
  SidecarFacts facts;
  struct stat info {};
  // One record serves all the calls; it is converted only after a call succeeded, so a failed one
  // never passes on the previous entry's values.
  if (::stat(path.c_str(), &info) != 0) return facts;  // no file, so no copy of it counts
  facts.original = FactsOf(info);
  for (const ContentCoding coding : kCompressedCodings) {
    if (::lstat(SidecarPath(path, coding).c_str(), &info) == 0) {
      facts.Sidecar(coding) = FactsOf(info);
    }
  }
  return facts;
}

SidecarFacts ProbeSidecarsOf(const std::string& path, const FileIdentity& original,
                             CodingSet codings) {
  SidecarFacts facts;
  // Taken as existing without another look. The link flag stays false, as it does after a stat
  // that follows links.
  facts.original.exists = true;
  facts.original.regular = original.Regular();
  facts.original.mtimeSec = original.mtimeSec;
  facts.original.mtimeNsec = original.mtimeNsec;
  facts.original.device = original.device;
  facts.original.inode = original.inode;
  facts.original.identity = original;
  std::string sidecar;
  // Room for the longest suffix, ".zst", so one buffer serves each copy's path in turn.
  sidecar.reserve(path.size() + 4);
  struct stat info {};
  for (const ContentCoding coding : kCompressedCodings) {
    // A coding left out here keeps its default entry, so it reads as absent even if the copy is on
    // disk.
    if (!codings.Has(coding)) continue;
    sidecar.assign(path).append(SidecarSuffix(coding));
    if (::lstat(sidecar.c_str(), &info) == 0) facts.Sidecar(coding) = FactsOf(info);
  }
  return facts;
}

}  // namespace tallowmere
