/*
 * Appends lines under one mutex, through a held file or one opened for that append, and reports
 * failures on stderr instead of to the caller. Between Defer and Resume or Discard, Write and Hold
 * only record into kept_ and holdWanted_, which Resume then replays. The private methods take no
 * lock: their callers already have mutex_, which is not recursive.
 */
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
  std::lock_guard<std::mutex> lock(mutex_);
  HoldLocked();
}

bool ServerLog::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.IsOpen();
}

void ServerLog::HoldLocked() {
  if (deferring_) {
    holdWanted_ = true;
    return;
  }
  // Closed first, so when no path resolves nothing stays held and Append opens the log for each
  // write.
  held_.Close();
  std::string path = PathForWrite();
  if (path.empty() || !held_.Open(path)) {
    if (!warned_) {
      std::fprintf(stderr, "tallowmere: cannot open logs/main.log; log lines are dropped\n");
      warned_ = true;
    }
  }
}

void ServerLog::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Withdraws a Hold made while deferring, so Resume won't reopen the file.
  holdWanted_ = false;
  held_.Close();
}

void ServerLog::Write(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 2);
  text.append(line).append("\r\n");
  std::lock_guard<std::mutex> lock(mutex_);
  if (deferring_) {
    kept_.append(text);
    return;
  }
  Append(text);
}

void ServerLog::Append(std::string_view text) {
  bool written = false;
  if (held_.IsOpen()) {
    written = held_.Write(text);
  } else {
    std::string path = PathForWrite();
    written = !path.empty() && AppendToFile(path, text);
  }
  // HoldLocked shares warned_, so its warning silences this one.
  if (!written && !warned_) {
    std::fprintf(stderr, "tallowmere: cannot write logs/main.log; log lines are dropped\n");
    warned_ = true;
  }
}

void ServerLog::Defer() {
  std::lock_guard<std::mutex> lock(mutex_);
  deferring_ = true;
}

void ServerLog::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!deferring_) return;
  // Must precede HoldLocked, which would otherwise only set holdWanted_ again and return.
  deferring_ = false;
  if (!ResolveWinPath("logs") && !EnsureFolder("logs")) {
    std::fprintf(stderr, "tallowmere: cannot create the folder logs; log lines are dropped\n");
  }
  if (holdWanted_) HoldLocked();
  holdWanted_ = false;
  std::string kept;
  // Empties kept_ even if Append fails, so those lines are not retried.
  kept.swap(kept_);
  if (!kept.empty()) Append(kept);  // one write, as the lines would have gone one by one
}

void ServerLog::Discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  deferring_ = false;
  holdWanted_ = false;
  kept_.clear();
  kept_.shrink_to_fit();
}

}  // namespace tallowmere
