#pragma once
// The status window, built only when FLTK is available (TALLOWMERE_WITH_WINDOW). Never blocks
// the loop: the display's events come as loop events (only the fatal box waits, then the end).

#include <functional>
#include <memory>

#include "platform/event_loop.h"
#include "platform/fatal_message.h"
#include "ui/status_view.h"

namespace tallowmere {

/// Opens the display and creates the (not yet shown) status window, or returns nullptr when no
/// display can be opened. The display connection is watched by `loop`, so the window is served
/// by the server's one event loop. `onClose` runs when the user closes the window.
std::unique_ptr<StatusView> OpenStatusWindow(EventLoop& loop, std::function<void()> onClose);

/// Shows the window (after the first load has set its labels).
void ShowStatusWindow(StatusView& window);

/// Makes fatal messages appear in a modal box titled "Tallowmere" with an OK button.
void UseFatalMessageBox(FatalEnd& fatal);

}  // namespace tallowmere
