#pragma once
// The fatal message: shown to the person running the server, after which the program ends with
// exit status 1 (stderr without a window, a modal box with one). Ending never returns.

#include <functional>
#include <string>

namespace tallowmere {

/// How the program ends on a fatal message: what shows the text, and what runs before the end
/// (flushing the held log). The program's one, made by main; the loop's thread sets and uses it.
class FatalEnd {
 public:
  /// Shows `text` the way the presenter does (stderr when none is set), runs the cleanup, then
  /// ends the process with status 1.
  [[noreturn]] void End(const std::string& text);
  /// Replaces how the fatal text is shown (the window's modal box); it must return once dismissed.
  void SetPresenter(std::function<void(const std::string&)> presenter) {
    presenter_ = std::move(presenter);
  }
  /// Work to do before the process ends.
  void SetCleanup(std::function<void()> cleanup) { cleanup_ = std::move(cleanup); }

 private:
  std::function<void(const std::string&)> presenter_;
  std::function<void()> cleanup_;
  bool ending_ = false;
};

}  // namespace tallowmere
