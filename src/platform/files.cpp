// File access on POSIX descriptors. Files to read are opened without blocking and refused unless
// they are regular files: a FIFO or device in a site folder must not stall the one thread.

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tallowmere {

namespace {

/// Opens `path` for reading when it is a regular file; -1 otherwise. `info` gets its status.
int OpenRegularForReading(const std::string& path, struct stat& info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);  // refused before use; a failed close of an unused descriptor changes nothing
    errno = EINVAL;  // not a file that can be sent, whatever the close left behind
    return -1;
  }
  return fd;
}

/// Appends all of `text`, whole lines, to `fd` (opened for appending), resuming after signals
/// and short writes; false when not all of it could be written. A write cut short (a full file
/// system, a file-size limit) leaves the lines it wrote whole and takes back the part of a line
/// after them, so the file holds whole lines only and the next line written begins a line of its
/// own.
bool AppendLines(int fd, std::string_view text) {
  const off_t start = ::lseek(fd, 0, SEEK_END);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
    if (wrote > 0) {
      written += static_cast<size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    // No progress: an error, or nothing taken (give up rather than spin).
    const size_t lineEnd = text.substr(0, written).rfind('\n');
    const size_t keep = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
    struct stat info {};
    // Only a file that holds exactly what was there and what this write added is cut back: one
    // that was truncated or appended to meanwhile (a rotation) is left as it is.
    if (keep < written && start >= 0 && ::fstat(fd, &info) == 0 &&
        info.st_size == start + static_cast<off_t>(written)) {
      // Should the cut fail too, the next line still ends the part, no worse than before.
      (void)::ftruncate(fd, start + static_cast<off_t>(keep));
    }
    return false;
  }
  return true;
}

/// Opens `path` for appending, creating it with mode 0644 when missing.
int OpenForAppending(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

std::optional<std::string> ReadFileWhole(const std::string& path) {
  struct stat info {};
  const int fd = OpenRegularForReading(path, info);
  if (fd < 0) return std::nullopt;
  std::string content;
  if (info.st_size > 0) content.reserve(static_cast<size_t>(info.st_size));
  // Read to the end rather than to the size seen: a file growing meanwhile is read whole.
  char buffer[16384];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);  // read-only: nothing is lost if closing fails
  if (!ok) return std::nullopt;
  return content;
}

bool AppendToFile(const std::string& path, std::string_view text) {
  const int fd = OpenForAppending(path);
  if (fd < 0) return false;
  const bool ok = AppendLines(fd, text);
  const bool closed = ::close(fd) == 0;
  return ok && closed;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(other.fd_), outOfDescriptors_(other.outOfDescriptors_), identityAtOpen_(other.identityAtOpen_) {
  other.fd_ = -1;
  other.identityAtOpen_ = FileIdentity{};
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    outOfDescriptors_ = other.outOfDescriptors_;
    identityAtOpen_ = other.identityAtOpen_;
    other.fd_ = -1;
    other.identityAtOpen_ = FileIdentity{};
  }
  return *this;
}

bool ReadOnlyFile::Open(const std::string& path) {
  Close();
  struct stat info {};
  fd_ = OpenRegularForReading(path, info);
  outOfDescriptors_ = fd_ < 0 && (errno == EMFILE || errno == ENFILE);
  identityAtOpen_ = fd_ >= 0 ? IdentityOf(info) : FileIdentity{};
  return fd_ >= 0;
}

int64_t ReadOnlyFile::Length() const {
  if (fd_ < 0) return -1;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t ReadOnlyFile::ReadAt(int64_t offset, char* buffer, int64_t count) const {
  if (fd_ < 0 || offset < 0 || count < 0) return -1;
  int64_t total = 0;
  while (total < count) {
    const ssize_t got = ::pread(fd_, buffer + total, static_cast<size_t>(count - total),
                                static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // end of file
    total += got;
  }
  return total;
}

void ReadOnlyFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);  // read-only: nothing is lost if closing fails
  fd_ = -1;
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path) {
  Close();
  fd_ = OpenForAppending(path);
  return fd_ >= 0;
}

bool AppendFile::Write(std::string_view text) {
  if (fd_ < 0) return false;
  return AppendLines(fd_, text);
}

void AppendFile::Close() {
  if (fd_ < 0) return;
  // Flushed once at the end, not per line: the held log exists to spare the disk per line. A
  // failure here has nowhere to be reported; the lines are in the kernel's hands either way.
  ::fdatasync(fd_);
  ::close(fd_);
  fd_ = -1;
}

bool EnsureFolder(const std::string& path) {
  if (path.empty()) return false;
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> ReadableFolderPath(const std::string& path, std::string& problem) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    problem = path.empty() || errno == ENOENT ? "no such folder" : std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode)) {
    problem = "not a folder";
    return std::nullopt;
  }
  // Listing it needs read permission, and reaching anything inside it search permission.
  if (::access(path.c_str(), R_OK | X_OK) != 0) {
    problem = std::strerror(errno);
    return std::nullopt;
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    problem = std::strerror(errno);
    return std::nullopt;
  }
  std::string absolute(real);
  std::free(real);
  return absolute;
}

}  // namespace tallowmere
