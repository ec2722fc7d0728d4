#include "server/access_log.h"

#include <cstdio>

#include "platform/win_path.h"

namespace tallowmere {

namespace {

constexpr std::string_view kAccessLogPath = "logs\\access.log";

/// Log tools read the Combined format line by line with LF ends, as every server on this
/// platform writes it; a CR would stick to the last field.
constexpr std::string_view kLineEnd = "\n";

}  // namespace

AccessLog::~AccessLog() { Close(); }

void AccessLog::Reopen() {
  Flush();
  file_.Close();
  taking_ = true;
}

void AccessLog::Close() {
  Flush();
  file_.Close();
  taking_ = false;
}

void AccessLog::Append(std::string_view line) {
  AppendWith([line](std::string& buffer) { buffer.append(line); });
}

void AccessLog::Reserve() {
  if (buffer_.capacity() < kFlushBytes) buffer_.reserve(kFlushBytes + kFlushBytes / 4);
}

void AccessLog::EndLine() {
  buffer_.append(kLineEnd);
  if (buffer_.size() >= kFlushBytes) Flush();
}

void AccessLog::Flush() {
  if (buffer_.empty()) return;
  if (!file_.IsOpen()) {
    const auto path = ResolveWinPathForCreate(kAccessLogPath);
    if (!path || !file_.Open(*path)) {
      WarnOnce("open");
      buffer_.clear();
      return;
    }
  }
  if (!file_.Write(buffer_)) WarnOnce("write");
  buffer_.clear();
}

void AccessLog::WarnOnce(const char* what) {
  if (warned_) return;
  std::fprintf(stderr, "tallowmere: cannot %s logs/access.log; access lines are dropped\n", what);
  warned_ = true;
}

}  // namespace tallowmere
