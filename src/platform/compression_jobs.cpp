#include "platform/compression_jobs.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "platform/codecs.h"

namespace tallowmere {

namespace {

/// The whole content of `source`: its kept bytes, or read from its held file; nothing when the
/// file no longer has the length it had.
std::optional<std::string> ReadWhole(const FileBody& source) {
  if (source.Kept()) return *source.KeptBytes();
  const std::shared_ptr<const ReadOnlyFile>& file = source.File();
  if (!file || source.Length() < 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(source.Length()), '\0');
  int64_t at = 0;
  while (at < source.Length()) {
    const int64_t got = file->ReadAt(at, bytes.data() + at, source.Length() - at);
    if (got <= 0) return std::nullopt;  // it shrank, or cannot be read: no copy of this version
    at += got;
  }
  return bytes;
}

/// Whether the path still shows `identity`: a file rewritten while it was read is not kept.
bool StillThere(const std::string& path, const FileIdentity& identity) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && IdentityOf(info) == identity;
}

}  // namespace

CompressionJobs::CompressionJobs(WorkerPool* runner, std::size_t budgetBytes, Clock clock)
    : cache_(budgetBytes), runner_(runner), clock_(clock) {}

std::shared_ptr<const std::string> CompressionJobs::FindOrStart(const CompressedKey& key,
                                                                const FileBody& source) {
  if (std::shared_ptr<const std::string> kept = cache_.Find(key)) return kept;
  if (source.Result() != FileBody::Outcome::Ready || !SettledBefore(key.identity, clock_())) {
    return nullptr;
  }
  // A place among the jobs first, then the claim: a refused claim gives its place back.
  if (jobs_.fetch_add(1, std::memory_order_relaxed) >= kMaxJobs) {
    jobs_.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  if (!cache_.Claim(key)) {
    jobs_.fetch_sub(1, std::memory_order_relaxed);
    return cache_.Find(key);  // kept meanwhile, or under way elsewhere
  }
  std::string path(key.path);
  const FileIdentity identity = key.identity;
  const ContentCoding coding = key.coding;
  if (runner_ == nullptr) {
    Run(path, identity, coding, source);
    return cache_.Find(key);
  }
  runner_->Submit([this, path = std::move(path), identity, coding, source](
                      const std::atomic<bool>&) { Run(path, identity, coding, source); });
  return nullptr;
}

void CompressionJobs::Run(const std::string& path, const FileIdentity& identity,
                          ContentCoding coding, const FileBody& source) {
  const CompressedKey key{path, identity, coding};
  std::optional<std::string> compressed;
  if (std::optional<std::string> bytes = ReadWhole(source)) {
    compressed = CompressWhole(coding, *bytes);
  }
  // A copy that saves nothing is kept all the same, so the version is not compressed again; the
  // answer sees its size and sends the file itself instead.
  if (compressed && StillThere(path, identity)) {
    cache_.Store(key, std::make_shared<const std::string>(std::move(*compressed)));
  } else {
    cache_.Abandon(key);
  }
  jobs_.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace tallowmere
