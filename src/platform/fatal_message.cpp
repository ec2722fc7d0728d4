// The fatal message: show, clean up, end with status 1.

#include "platform/fatal_message.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace tallowmere {

namespace {

/// What shows the text and what runs before the end; one thread sets and reads them.
struct FatalHooks {
  std::function<void(const std::string&)> presenter;
  std::function<void()> cleanup;
  bool ending = false;
};

/// The process's hooks, made on first use.
FatalHooks& Hooks() {
  static FatalHooks hooks;
  return hooks;
}

/// Without a window: the text and a line end on stderr.
void PresentOnStderr(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
}

}  // namespace

void FatalMessage(const std::string& text) {
  FatalHooks& hooks = Hooks();
  // A fatal message raised while showing or cleaning up for another must not loop; the first
  // one's text has already been shown or is being shown.
  if (!hooks.ending) {
    hooks.ending = true;
    if (hooks.presenter) {
      hooks.presenter(text);
    } else {
      PresentOnStderr(text);
    }
    if (hooks.cleanup) hooks.cleanup();
  }
  std::fflush(nullptr);
  // _exit, not exit: this runs inside an event handler, and static destructors of the loop and
  // the window must not run under it. Everything worth keeping was flushed just above.
  ::_exit(1);
}

void SetFatalPresenter(std::function<void(const std::string&)> presenter) {
  Hooks().presenter = std::move(presenter);
}

void SetFatalCleanup(std::function<void()> cleanup) { Hooks().cleanup = std::move(cleanup); }

}  // namespace tallowmere
