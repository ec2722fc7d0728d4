// The fatal message: show, clean up, end with status 1.

#include "platform/fatal_message.h"

#include <unistd.h>

#include <cstdio>

namespace tallowmere {

void FatalEnd::End(const std::string& text) {
  // A fatal message raised while showing or cleaning up for another must not loop; the first
  // one's text has already been shown or is being shown.
  if (!ending_) {
    ending_ = true;
    if (presenter_) {
      presenter_(text);
    } else {
      std::fputs(text.c_str(), stderr);
      std::fputs("\n", stderr);
      std::fflush(stderr);
    }
    if (cleanup_) cleanup_();
  }
  std::fflush(nullptr);
  // _exit, not exit: this runs inside an event handler, and static destructors of the loop and
  // the window must not run under it. Everything worth keeping was flushed just above.
  ::_exit(1);
}

}  // namespace tallowmere
