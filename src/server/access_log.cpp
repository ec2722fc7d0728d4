/*
 * Gathered lines go from a loop's AccessLines buffer through Flush to AccessLog::Write, which
 * opens the file if needed and appends under the mutex. Reopen and Close only close the file and
 * set whether lines are taken. Write leaves the buffer empty on every path, even when opening or
 * writing fails.
 */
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

void AccessLog::Reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.Close();
  taking_.store(true, std::memory_order_relaxed);
}

void AccessLog::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.Close();
  taking_.store(false, std::memory_order_relaxed);
}

void AccessLog::Write(std::string& lines) {
  if (lines.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // AppendWith reads this flag without the lock, so Close may have come since; looking again under
  // the mutex keeps a late flush from reopening the file.
  if (!taking_.load(std::memory_order_relaxed)) {
    lines.clear();
    return;
  }
  if (!file_.IsOpen()) {
    const auto path = ResolveWinPathForCreate(kAccessLogPath);
    if (!path || !file_.Open(*path)) {
      WarnOnce("open");
      lines.clear();
      return;
    }
  }
  if (!file_.Write(lines)) WarnOnce("write");
  lines.clear();
}

void AccessLog::WarnOnce(const char* what) {
  if (warned_) return;
  std::fprintf(stderr, "tallowmere: cannot %s logs/access.log; access lines are dropped\n", what);
  warned_ = true;
}

void AccessLines::Append(std::string_view line) {
  AppendWith([line](std::string& buffer) { buffer.append(line); });
}

void AccessLines::Reserve() {
  // The room is 65536 + 16384 = 81920 bytes, so a line of up to 16 KiB that crosses the flush
  // bound still fits without growing the buffer.
  if (buffer_.capacity() < AccessLog::kFlushBytes)
    buffer_.reserve(AccessLog::kFlushBytes + AccessLog::kFlushBytes / 4);
}

void AccessLines::EndLine() {
  buffer_.append(kLineEnd);
  if (buffer_.size() >= AccessLog::kFlushBytes) Flush();
}

void AccessLines::Flush() { log_.Write(buffer_); }

}  // namespace tallowmere
