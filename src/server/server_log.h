#pragma once
// The server log "logs\main.log": one line per event, appended, optionally held open. Never
// fails the server: a line that cannot be written is dropped with one warning. Shared by every
// loop: each call is guarded, and a line is appended in one write, so lines never interleave.

#include <mutex>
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
  bool Held() const;
  /// Appends `line` and CR LF, through the held file when there is one. A line that cannot be
  /// written is dropped; the first such drop warns once on stderr.
  void Write(std::string_view line);

  /// From now on keeps the lines, and whether the file is to be held, in memory instead of
  /// touching the file: the first load runs before it is known that the start will succeed, and
  /// a start that fails must leave no log folder behind. Only that load's own lines are kept.
  void Defer();
  /// Ends Defer: makes the folder "logs" when it is missing, holds the file when a load asked
  /// for it, then writes the kept lines in order. Does nothing when not deferring.
  void Resume();
  /// Ends Defer by dropping the kept lines.
  void Discard();

 private:
  std::string PathForWrite();
  /// Holds the file; the caller holds the lock.
  void HoldLocked();
  /// Appends `text` (whole lines) through the held file or by opening the log; the caller holds
  /// the lock.
  void Append(std::string_view text);
  mutable std::mutex mutex_;  // guards everything below
  AppendFile held_;
  bool warned_ = false;
  bool deferring_ = false;
  bool holdWanted_ = false;  // while deferring: whether the last load asked for a held file
  std::string kept_;         // while deferring: the lines written, each with its CR LF
};

}  // namespace tallowmere
