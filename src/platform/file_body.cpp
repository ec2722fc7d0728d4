#include "platform/file_body.h"

#include <optional>
#include <utility>

#include "platform/local_clock.h"

namespace tallowmere {

FileBody FileBody::Open(std::string_view path, const ResolvedEntry& found, FileCaches& caches) {
  FileBody body;
  // What resolution found is read in place; only a path it did not resolve is resolved here.
  std::optional<ResolvedEntry> resolved;
  if (found.posix.empty()) {
    resolved = ResolveWinPathEntry(path);
    if (!resolved) return body;
  }
  const ResolvedEntry& entry = resolved ? *resolved : found;
  if (entry.posix.empty() || entry.folder) return body;
  // A small file kept from before, unchanged as resolution's status shows, is sent from memory
  // and not opened at all; a small settled one is kept once it is read.
  SmallFileCache& cache = caches.contents;
  if ((body.kept_ = cache.Find(entry.posix, entry.identity))) {
    body.identity_ = entry.identity;
    body.outcome_ = Outcome::Ready;
    return body;
  }
  // A bigger file held open from before, whose status then is what the path shows now, is sent
  // from that descriptor: only its bytes are read, and they are read as they are sent.
  OpenFileCache& open = caches.open;
  const int64_t nowMs = SteadyMilliseconds();
  if ((body.file_ = open.Find(entry.posix, entry.identity, nowMs))) {
    body.identity_ = entry.identity;
    body.outcome_ = Outcome::Ready;
    return body;
  }
  auto file = std::make_shared<ReadOnlyFile>();
  if (!file->Open(entry.posix) && file->OutOfDescriptors() && open.Files() > 0) {
    open.Clear();  // the kept files give their descriptors back first
    file->Open(entry.posix);
  }
  if (!file->IsOpen()) {
    if (file->OutOfDescriptors()) body.outcome_ = Outcome::NoDescriptors;
    return body;
  }
  body.identity_ = file->IdentityAtOpen();
  body.outcome_ = Outcome::Ready;
  if ((body.kept_ = cache.Fill(entry.posix, entry.identity, *file))) return body;  // all in memory
  open.Keep(entry.posix, entry.identity, file, nowMs);
  body.file_ = std::move(file);
  return body;
}

FileBody FileBody::InMemory(std::shared_ptr<const std::string> bytes, FileIdentity identity) {
  FileBody body;
  if (!bytes) return body;
  identity.size = static_cast<int64_t>(bytes->size());
  body.identity_ = identity;
  body.kept_ = std::move(bytes);
  body.outcome_ = Outcome::Ready;
  return body;
}

std::string_view FileBody::KeptRange(int64_t offset, int64_t length) const {
  if (!kept_ || offset < 0 || length < 0 || static_cast<uint64_t>(offset) > kept_->size()) return {};
  return std::string_view(*kept_).substr(static_cast<std::size_t>(offset),
                                         static_cast<std::size_t>(length));
}

}  // namespace tallowmere
