#pragma once
// The body of a file answer as the answer sees it: the bytes, kept in memory or read from a file
// held open for the whole answer, with its length and identity. Never lets a cache, a descriptor
// or a POSIX path show through to the answer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/open_file_cache.h"
#include "platform/small_file_cache.h"
#include "platform/win_path.h"

namespace tallowmere {

/// What one loop keeps of files between answers: small files' contents, and bigger files open.
/// The loop's own: never shared with another.
struct FileCaches {
  SmallFileCache contents;
  OpenFileCache open;
};

/// One file's body, opened once: a file replaced meanwhile is never sent half old, half new.
class FileBody {
 public:
  /// How opening went.
  enum class Outcome {
    Ready,          // the body can be sent
    Missing,        // the file is gone (or cannot be read) since resolution found it
    NoDescriptors,  // the file exists but the process has no descriptor left to open it
  };

  /// Opens the file resolution found as `found`, or, when it found none, the one the Windows
  /// path `path` names, through the loop's caches of kept contents and kept files.
  static FileBody Open(std::string_view path, const ResolvedEntry& found, FileCaches& caches);
  /// A body already in memory (a compressed copy of a file), described by `identity`, whose
  /// size is set to the bytes' own.
  static FileBody InMemory(std::shared_ptr<const std::string> bytes, FileIdentity identity);

  Outcome Result() const noexcept { return outcome_; }
  /// The body's length in bytes (-1 unless Ready).
  int64_t Length() const noexcept { return identity_.size; }
  /// What the file was when it was opened: device, inode, size, modification time and more, so
  /// an answer can tell one version of it from another.
  const FileIdentity& Identity() const noexcept { return identity_; }

  /// Whether the body is kept in memory.
  bool Kept() const noexcept { return kept_ != nullptr; }
  /// The kept bytes `[offset, offset + length)` (empty when not kept or out of range).
  std::string_view KeptRange(int64_t offset, int64_t length) const;
  /// The kept bytes themselves (null when not kept), for work that reads them off the loop.
  const std::shared_ptr<const std::string>& KeptBytes() const noexcept { return kept_; }
  /// The held file, when the body is not kept in memory.
  const std::shared_ptr<const ReadOnlyFile>& File() const noexcept { return file_; }

 private:
  Outcome outcome_ = Outcome::Missing;
  FileIdentity identity_;
  std::shared_ptr<const std::string> kept_;
  std::shared_ptr<const ReadOnlyFile> file_;
};

}  // namespace tallowmere
