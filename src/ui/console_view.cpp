/*
 * Formats status labels as text and remembers the last count drawn, so text goes out only after a
 * load or when a terminal's count changes.
 */
#include "ui/console_view.h"

#include <unistd.h>

#include <string>

namespace tallowmere {

ConsoleView::ConsoleView(std::FILE* out, bool liveCount)
    : out_(out), terminal_(liveCount && isatty(fileno(out)) == 1) {}

std::string ConsoleView::LoadLine(const StatusLabels& labels) {
  return "Port: " + labels.lblPort + "  Sockets: " + labels.lblSockets +
         "  Log to file: " + labels.lblLogToFile + "  Lock Log: " + labels.lblLockLog +
         "  Refer Logging: " + labels.lblReferLog;
}

void ConsoleView::Update(const StatusLabels& labels, bool afterLoad) {
  if (afterLoad) {
    // A live count line is replaced by the load line, then drawn again below it.
    if (countShown_) std::fputs("\r\033[K", out_);
    std::fprintf(out_, "%s\n", LoadLine(labels).c_str());
    countShown_ = false;
    // The count text is never empty, so clearing this forces a redraw even when the numbers are
    // unchanged.
    lastCount_.clear();
  }
  const std::string count = "Current Connections: " + labels.lblCurrentConnections +
                            "  Open Connections: " + labels.lblOpenConnections;
  if (terminal_ && count != lastCount_) {
    // No newline, so the next update can overwrite this line; the erase clears leftovers when 10
    // becomes 9.
    std::fprintf(out_, "\r\033[K%s", count.c_str());
    countShown_ = true;
    lastCount_ = count;
  }
  std::fflush(out_);
}

}  // namespace tallowmere
