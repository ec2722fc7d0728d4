#include "server/server_log.h"

#include <cstdio>
#include <string>

#include "platform/win_path.h"

namespace tallowmere {

namespace {
constexpr std::string_view kLogPath = "logs\\main.log";
}

std::string ServerLog::PathForWrite() {
  auto path = ResolveWinPathForCreate(kLogPath);
  return path ? *path : std::string();
}

void ServerLog::Hold() {
  held_.Close();
  std::string path = PathForWrite();
  if (path.empty() || !held_.Open(path)) {
    if (!warned_) {
      std::fprintf(stderr, "tallowmere: cannot open logs/main.log; log lines are dropped\n");
      warned_ = true;
    }
  }
}

void ServerLog::Release() { held_.Close(); }

void ServerLog::Write(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 2);
  text.append(line).append("\r\n");
  bool written = false;
  if (held_.IsOpen()) {
    written = held_.Write(text);
  } else {
    std::string path = PathForWrite();
    written = !path.empty() && AppendToFile(path, text);
  }
  if (!written && !warned_) {
    std::fprintf(stderr, "tallowmere: cannot write logs/main.log; log lines are dropped\n");
    warned_ = true;
  }
}

}  // namespace tallowmere
