#pragma once
// What /proc tells of a running process (its descriptors, resident memory and open-files limit),
// for the end-to-end tests and the soak driver alike. Only reads: it never signals or waits on
// the process, and uses nothing but the standard library and POSIX, so the soak driver builds it
// without the test framework.

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace tallowmere::testing {

/// The resident memory of process `pid` in KiB; -1 when it cannot be read.
inline int64_t ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

/// Whether growth of the resident memory is the server's own: not under ThreadSanitizer (the
/// TSan run of the tests says so with TALLOWMERE_THREAD_SANITIZED), whose shadow memory and
/// access history grow with everything the server does.
inline bool ResidentGrowthIsTheServers() {
  return std::getenv("TALLOWMERE_THREAD_SANITIZED") == nullptr;
}

/// Open descriptors of process `pid`; -1 when /proc cannot tell.
inline int DescriptorCount(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

/// Waits (at most `limit`) until the descriptor count of `pid` is `expected`; the last count.
inline int SettleDescriptors(pid_t pid, int expected,
                             std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int count = DescriptorCount(pid);
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    count = DescriptorCount(pid);
  }
  return count;
}

/// The descriptor count once the last connections are gone: the idle sweep frees a slot within
/// a second or two of its close, so the count is taken when it has not changed for two seconds,
/// or at `limit`.
inline int QuietDescriptorCount(pid_t pid, std::chrono::milliseconds limit) {
  constexpr auto kPoll = std::chrono::milliseconds(50);
  constexpr int kStillPolls = 40;  // two seconds without a change
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int count = DescriptorCount(pid);
  for (int still = 0; still < kStillPolls && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(kPoll);
    const int now = DescriptorCount(pid);
    still = now == count ? still + 1 : 0;
    count = now;
  }
  return count;
}

/// The soft limit on open files of process `pid`; -1 when it cannot be read.
inline int64_t OpenFilesLimit(pid_t pid) {
  constexpr std::string_view kField = "Max open files";
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with(kField)) continue;
    std::istringstream fields(line.substr(kField.size()));
    int64_t soft = -1;
    fields >> soft;
    return soft;
  }
  return -1;
}

}  // namespace tallowmere::testing
