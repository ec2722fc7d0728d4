#pragma once
// Whether a path below a served folder stays inside it once symbolic links are followed: a
// served folder does not follow links that lead out of it unless asked to. The folder is held
// open, and the kernel resolves each path beneath it, so a link changed between two checks is
// judged as it is now.

#include <string>
#include <string_view>

namespace tallowmere {

/// Where a path below the folder leads.
enum class Containment {
  kInside,   // it names something inside the folder, links followed
  kOutside,  // it names something outside the folder
  kMissing,  // nothing is there (a dangling link included), or it cannot be reached
};

/// A served folder held open for containment checks. Safe to use from several threads at once:
/// a check reads nothing but what Open set, which never changes until the object is moved from
/// or destroyed.
class ContainedRoot {
 public:
  /// How checks resolve a path.
  enum class Method {
    kAuto,      // the kernel's openat2 beneath the held folder, or kRealPath where it is missing
    kRealPath,  // realpath and a comparison with the folder's own real path
  };

  /// Holds no folder: every check is kMissing.
  ContainedRoot() = default;
  ~ContainedRoot();
  ContainedRoot(ContainedRoot&& other) noexcept;
  ContainedRoot& operator=(ContainedRoot&& other) noexcept;
  ContainedRoot(const ContainedRoot&) = delete;
  ContainedRoot& operator=(const ContainedRoot&) = delete;

  /// Opens the folder at POSIX path `root`, letting go of any held before; false, with `error`
  /// saying why in one line, when it is no folder that can be opened.
  bool Open(const std::string& root, std::string& error, Method method = Method::kAuto);
  bool IsOpen() const noexcept { return fd_ >= 0; }
  /// Whether checks use the kernel's resolution beneath the folder (else realpath).
  bool ResolvesBeneath() const noexcept { return beneath_; }

  /// Where `relative` (a POSIX path below the folder, "/"-separated; "" or "." for the folder
  /// itself; leading slashes are dropped) leads once every link on the way is followed.
  Containment Check(std::string_view relative) const;

 private:
  /// Check by realpath: the fallback, and the judge of what openat2 refuses as leaving.
  Containment CheckByRealPath(std::string_view relative) const;
  void Close() noexcept;

  int fd_ = -1;
  bool beneath_ = false;
  std::string real_;  // the folder's real path, without a final slash ("/" for the root)
};

}  // namespace tallowmere
