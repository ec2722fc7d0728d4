#pragma once
// Where the Windows path resolver finds a folder's names when a name is not there as written: a
// request's folder loans, or nothing (then the folder is read where the resolver runs). Only the
// interface: never reads a folder itself.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/folder_snapshot.h"

namespace tallowmere {

/// The names of folders as one resolution may use them.
class FolderNames {
 public:
  virtual ~FolderNames() = default;
  /// The names of `folder` (a POSIX path, "" for the working directory, whose status showed
  /// `identity`) already at hand, enough to answer `name`; null when none are.
  virtual std::shared_ptr<const FolderSnapshot> Known(const std::string& folder,
                                                      const FileIdentity& identity,
                                                      std::string_view name) = 0;
  /// The entry of `folder` standing for `name` (itself, else the first in byte order equal to it
  /// without regard to ASCII case) by a read of the folder; nothing when it holds none, or when
  /// the read must wait (then the folder is noted as lacking, and the resolution is tried again
  /// once it has been read).
  virtual std::optional<std::string> ByReading(const std::string& folder,
                                               const FileIdentity& identity,
                                               std::string_view name) = 0;
};

}  // namespace tallowmere
