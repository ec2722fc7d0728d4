#include "platform/shared_output.h"

#include <unistd.h>

#include <cerrno>

namespace tallowmere {

SharedOutput::SharedOutput(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

void SharedOutput::WriteLine(std::string_view line) {
  const std::lock_guard<std::mutex> hold(mutex_);
  while (!line.empty()) {
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nobody reads it any more: the line is dropped, the server goes on
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace tallowmere
