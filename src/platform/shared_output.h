#pragma once
// Standard output as every loop shares it for the lines a served folder prints per answer:
// whole lines only, each in one write, one writer at a time. Shared between threads: the lock
// guards the descriptor's writes, nothing else.

#include <mutex>
#include <string_view>

namespace tallowmere {

/// A descriptor lines are written to by several threads.
class SharedOutput {
 public:
  /// Lines go to `fd` (standard output unless a test says otherwise), which outlives this.
  explicit SharedOutput(int fd = 1);
  SharedOutput(const SharedOutput&) = delete;
  SharedOutput& operator=(const SharedOutput&) = delete;

  /// Whether the descriptor is a terminal, asked once: the lines a person reads are short.
  bool Terminal() const noexcept { return terminal_; }
  /// Writes `line` (its line end included) whole: one write under the lock, continued only when
  /// the system took part of it. A descriptor that refuses (closed, full disk) drops the line.
  void WriteLine(std::string_view line);

 private:
  const int fd_;
  const bool terminal_;
  std::mutex mutex_;  // guards the writes to fd_
};

}  // namespace tallowmere
