#pragma once
// File access the server needs: whole reads, lengths, reads at a position, appended lines and a
// file held open for appending. POSIX paths only (win_path.h turns Windows ones into these);
// never throws, every failure is a return value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"

namespace tallowmere {

/// The whole content of the regular file at `path`, or nothing when it cannot be read.
std::optional<std::string> ReadFileWhole(const std::string& path);

/// Appends `text`, whole lines, to `path` (created when missing) in one write; false when that
/// failed. A write cut short takes back the part of a line it left, so the file holds whole lines.
bool AppendToFile(const std::string& path, std::string_view text);

/// A file opened for reading, held by one transfer until it ends.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  /// Opens `path` for reading only (never creating it); false when it cannot be opened.
  bool Open(const std::string& path);
  bool IsOpen() const noexcept { return fd_ >= 0; }
  /// Whether the last Open failed only for want of descriptors (the file may well exist).
  bool OutOfDescriptors() const noexcept { return outOfDescriptors_; }
  /// The file's current length in bytes, or -1 when it cannot be read.
  int64_t Length() const;
  /// The identity its descriptor's status showed when it was opened (size -1 when not open), so a
  /// cache can tell that what it reads is the file the path's status described.
  const FileIdentity& IdentityAtOpen() const noexcept { return identityAtOpen_; }
  /// Reads up to `count` bytes from 0-based `offset` into `buffer`; the bytes read, -1 on failure.
  int64_t ReadAt(int64_t offset, char* buffer, int64_t count) const;
  void Close();
  /// The descriptor, for the platform's zero-copy send paths.
  int Descriptor() const noexcept { return fd_; }

 private:
  int fd_ = -1;
  bool outOfDescriptors_ = false;
  FileIdentity identityAtOpen_;
};

/// A log file held open for appending between lines.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  /// Opens `path` for appending, creating it when missing; false when it cannot be opened.
  bool Open(const std::string& path);
  bool IsOpen() const noexcept { return fd_ >= 0; }
  /// Appends `text`, whole lines, in one write; false when that failed. A write cut short takes
  /// back the part of a line it left, so the file holds whole lines only.
  bool Write(std::string_view text);
  /// Flushes to the disk and closes; closing a closed file does nothing.
  void Close();

 private:
  int fd_ = -1;
};

/// Creates the folder `path` when it is missing; false when it cannot be made.
bool EnsureFolder(const std::string& path);

/// The absolute path, links resolved, of the folder `path` names when it can be listed and
/// entered; otherwise nothing, and `problem` says why ("no such folder", "not a folder", or the
/// system's reason).
std::optional<std::string> ReadableFolderPath(const std::string& path, std::string& problem);

}  // namespace tallowmere
