#pragma once
// The server log "logs\main.log": one line per event, appended, optionally held open.

#include <string>
#include <string_view>

#include "platform/files.h"

namespace tallowmere {

/// The server log and its held file.
class ServerLog {
 public:
  /// Opens (creating it) and holds the log file, closing a held one first.
  void Hold();
  /// Closes a held log file; lines are then written open-append-close.
  void Release();
  bool Held() const noexcept { return held_.IsOpen(); }
  /// Appends `line` and CR LF, through the held file when there is one. A line that cannot be
  /// written is dropped; the first such drop warns once on stderr.
  void Write(std::string_view line);

 private:
  std::string PathForWrite();
  AppendFile held_;
  bool warned_ = false;
};

}  // namespace tallowmere
