#pragma once
// The access log "logs\access.log": one line per answer. Every loop gathers its own lines in
// memory (AccessLines) and appends them in one write, once a second or when they pass a bound,
// so logging costs a loop no system call per answer and no lock per line, and lines of two loops
// never interleave within a line. The file itself is shared by the loops and guarded here.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tallowmere {

/// The log's file and whether lines are taken: shared by every loop, guarded. The file is
/// opened by the first write that has lines, so a load only says where lines go and never
/// creates an empty log.
class AccessLog {
 public:
  /// Past this many gathered bytes a loop writes its lines at once rather than at its next tick.
  static constexpr std::size_t kFlushBytes = 64 * 1024;

  AccessLog() = default;
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  /// Takes lines from now on, into a fresh opening of the log, so a log moved away before a
  /// reload is followed by a new one. Lines a loop gathered before belong to the old file: the
  /// loops write them first.
  void Reopen();
  /// Closes the file; lines are dropped until the next Reopen.
  void Close();
  /// Whether lines are taken now.
  bool Taking() const noexcept { return taking_.load(std::memory_order_relaxed); }
  /// Appends `lines` (whole lines, each with its line end) in one write and empties it, opening
  /// the file first when needed. Lines that cannot be written are dropped, never kept, so a full
  /// disk cannot grow a loop's memory; the first drop of a run warns once on stderr. Lines that
  /// arrive while none are taken are dropped.
  void Write(std::string& lines);

 private:
  /// Warns on stderr the first time lines are lost.
  void WarnOnce(const char* what);

  std::mutex mutex_;              // guards the file and the warning
  AppendFile file_;               // guarded by mutex_
  bool warned_ = false;           // guarded by mutex_
  std::atomic<bool> taking_{false};
};

/// One loop's gathered lines for the access log.
class AccessLines {
 public:
  explicit AccessLines(AccessLog& log) : log_(log) {}
  /// Writes what is still gathered.
  ~AccessLines() { Flush(); }
  AccessLines(const AccessLines&) = delete;
  AccessLines& operator=(const AccessLines&) = delete;

  /// Gathers `line` and its line end, writing at once past kFlushBytes. Dropped when the log
  /// takes no lines.
  void Append(std::string_view line);
  /// As Append, with the line written in place: `write(buffer)` appends it to the gathered
  /// lines, so a line costs no copy of its own.
  template <class Write>
  void AppendWith(Write&& write) {
    if (!log_.Taking()) return;
    Reserve();
    write(buffer_);
    EndLine();
  }
  /// Appends the gathered lines to the log in one write.
  void Flush();
  /// How many bytes are gathered.
  std::size_t Pending() const noexcept { return buffer_.size(); }

 private:
  /// Makes the buffer's room once, so steady logging allocates nothing.
  void Reserve();
  /// Ends the line just gathered, writing at once past kFlushBytes.
  void EndLine();

  AccessLog& log_;
  std::string buffer_;
};

}  // namespace tallowmere
