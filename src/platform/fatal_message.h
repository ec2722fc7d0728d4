#pragma once
// The fatal message: shown to the person running the server, after which the program ends with
// exit status 1 (stderr without a window, a modal box with one). FatalMessage never returns.

#include <functional>
#include <string>

namespace tallowmere {

/// Shows `text` the way the current presenter does, then ends the process with status 1.
[[noreturn]] void FatalMessage(const std::string& text);

/// Replaces how the fatal text is shown (the window's modal box); it must return once dismissed.
void SetFatalPresenter(std::function<void(const std::string&)> presenter);

/// Work to do before the process ends on a fatal message (flushing the held log).
void SetFatalCleanup(std::function<void()> cleanup);

}  // namespace tallowmere
