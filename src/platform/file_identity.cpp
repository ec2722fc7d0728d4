// File identities from status records, and the settle rule the caches store by.

#include "platform/file_identity.h"

#include <sys/stat.h>
#include <time.h>

namespace tallowmere {

namespace {

/// Whether `stamp` (seconds, nanoseconds) is at least one second before `now`.
bool SecondBefore(int64_t sec, int64_t nsec, WallTime now) noexcept {
  const int64_t limitSec = now.sec - 1;
  return sec < limitSec || (sec == limitSec && nsec <= now.nsec);
}

}  // namespace

bool FileIdentity::Regular() const noexcept { return S_ISREG(mode); }

bool FileIdentity::Folder() const noexcept { return S_ISDIR(mode); }

FileIdentity IdentityOf(const struct stat& info) noexcept {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  identity.mode = static_cast<uint32_t>(info.st_mode);
  identity.size = static_cast<int64_t>(info.st_size);
  identity.mtimeSec = static_cast<int64_t>(info.st_mtim.tv_sec);
  identity.mtimeNsec = static_cast<int64_t>(info.st_mtim.tv_nsec);
  identity.ctimeSec = static_cast<int64_t>(info.st_ctim.tv_sec);
  identity.ctimeNsec = static_cast<int64_t>(info.st_ctim.tv_nsec);
  return identity;
}

WallTime WallClockNow() noexcept {
  timespec now {};
  // CLOCK_REALTIME cannot fail with a valid pointer; a zero time would only refuse every store.
  ::clock_gettime(CLOCK_REALTIME, &now);
  return WallTime{static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_nsec)};
}

bool SettledBefore(const FileIdentity& identity, WallTime now) noexcept {
  return SecondBefore(identity.mtimeSec, identity.mtimeNsec, now) &&
         SecondBefore(identity.ctimeSec, identity.ctimeNsec, now);
}

}  // namespace tallowmere
