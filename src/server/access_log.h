#pragma once
// The access log "logs\access.log": one line per answer, gathered in memory and appended in few
// writes, so logging costs the loop no system call per answer. Never grows its buffer past a
// bound: lines that cannot be written are dropped.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tallowmere {

/// The access log's buffer and its held file. The file is opened by the first flush that has
/// lines to write, so a load only says where lines go and never creates an empty log.
class AccessLog {
 public:
  /// Past this many buffered bytes a line is written at once rather than at the next tick.
  static constexpr std::size_t kFlushBytes = 64 * 1024;

  AccessLog() = default;
  /// Writes what is still buffered.
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  /// Takes lines from now on, into a fresh opening of the log: what was buffered goes to the
  /// file held so far, which is then closed, so a log moved away before a reload is followed
  /// by a new one.
  void Reopen();
  /// Writes what is buffered and closes the file; lines are dropped until the next Reopen.
  void Close();
  bool Taking() const noexcept { return taking_; }
  /// Buffers `line` and its line end, writing at once when the buffer passes kFlushBytes.
  /// Dropped when no lines are being taken.
  void Append(std::string_view line);
  /// As Append, with the line written in place: `write(buffer)` appends it to the buffer, so a
  /// line costs no copy of its own.
  template <class Write>
  void AppendWith(Write&& write) {
    if (!taking_) return;
    Reserve();
    write(buffer_);
    EndLine();
  }
  /// Writes the buffer in one write, opening the file first when needed. Lines that cannot be
  /// written are dropped, never kept, so a full disk cannot grow the buffer; the first drop of
  /// a run warns once on stderr.
  void Flush();
  /// How many bytes wait in the buffer.
  std::size_t Pending() const noexcept { return buffer_.size(); }

 private:
  /// Warns on stderr the first time lines are lost.
  void WarnOnce(const char* what);
  /// Makes the buffer's room once, so steady logging allocates nothing.
  void Reserve();
  /// Ends the line just buffered, writing at once past kFlushBytes.
  void EndLine();

  AppendFile file_;
  std::string buffer_;
  bool taking_ = false;
  bool warned_ = false;
};

}  // namespace tallowmere
