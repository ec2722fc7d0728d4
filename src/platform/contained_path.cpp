#include "platform/contained_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tallowmere {

namespace {

/// How often a resolution the kernel saw raced with a rename is tried again before realpath
/// decides instead.
constexpr int kRaceRetries = 3;

/// openat2 of `path` beneath `root`, for a descriptor that only names what it finds; -1 with
/// errno set when it fails.
int OpenBeneath(int root, const char* path) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, root, path, &how, sizeof how));
}

}  // namespace

ContainedRoot::~ContainedRoot() { Close(); }

ContainedRoot::ContainedRoot(ContainedRoot&& other) noexcept
    : fd_(other.fd_), beneath_(other.beneath_), real_(std::move(other.real_)) {
  other.fd_ = -1;
  other.beneath_ = false;
  other.real_.clear();
}

ContainedRoot& ContainedRoot::operator=(ContainedRoot&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    beneath_ = other.beneath_;
    real_ = std::move(other.real_);
    other.fd_ = -1;
    other.beneath_ = false;
    other.real_.clear();
  }
  return *this;
}

void ContainedRoot::Close() noexcept {
  // A descriptor opened with O_PATH holds no data to lose; a failed close changes nothing.
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = -1;
  beneath_ = false;
  real_.clear();
}

bool ContainedRoot::Open(const std::string& root, std::string& error, Method method) {
  Close();
  const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = root + ": " + std::strerror(errno);
    return false;
  }
  char real[PATH_MAX];
  if (::realpath(root.c_str(), real) == nullptr) {
    error = root + ": " + std::strerror(errno);
    (void)::close(fd);  // nothing was read through it
    return false;
  }
  fd_ = fd;
  real_ = real;
  if (method == Method::kAuto) {
    // One resolution of the folder itself tells whether this kernel has openat2 at all.
    const int probe = OpenBeneath(fd_, ".");
    if (probe >= 0) {
      (void)::close(probe);  // an O_PATH descriptor: nothing to lose
      beneath_ = true;
    }
  }
  return true;
}

Containment ContainedRoot::Check(std::string_view relative) const {
  if (fd_ < 0 || relative.find('\0') != std::string_view::npos) return Containment::kMissing;
  while (relative.starts_with('/')) relative.remove_prefix(1);
  if (!beneath_) return CheckByRealPath(relative);
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
  for (int attempt = 0; attempt <= kRaceRetries; ++attempt) {
    const int fd = OpenBeneath(fd_, path.c_str());
    if (fd >= 0) {
      (void)::close(fd);  // an O_PATH descriptor: nothing to lose
      return Containment::kInside;
    }
    switch (errno) {
      case EAGAIN:
        continue;  // a rename raced with a ".." on the way: resolve again
      case ENOENT:
      case ENOTDIR:
      case ELOOP:
      case EACCES:
      case ENAMETOOLONG:
        return Containment::kMissing;
      default:
        // EXDEV: the way left the folder, or an absolute link was met, which may well lead back
        // into it; realpath follows it to the end. Anything else (out of descriptors) it
        // decides too, needing none.
        return CheckByRealPath(relative);
    }
  }
  return CheckByRealPath(relative);
}

Containment ContainedRoot::CheckByRealPath(std::string_view relative) const {
  std::string joined = real_;
  if (!relative.empty()) {
    if (joined != "/") joined += '/';
    joined.append(relative);
  }
  char real[PATH_MAX];
  if (::realpath(joined.c_str(), real) == nullptr) return Containment::kMissing;
  const std::string_view found(real);
  if (real_ == "/") return Containment::kInside;
  const bool inside = found == real_ || (found.starts_with(real_) && found.size() > real_.size() &&
                                         found[real_.size()] == '/');
  return inside ? Containment::kInside : Containment::kOutside;
}

}  // namespace tallowmere
