/*
 * Joins each line and its ending in one buffer, resolving the log's path again on every call.
 */
#include "server/referrer_log.h"

#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/win_path.h"

namespace tallowmere {

void ReferrerLog::Write(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 2);
  text.append(line).append("\r\n");
  const auto path = ResolveWinPathForCreate("logs\\refer.log");
  if (path && AppendToFile(*path, text)) return;
  // The exchange returns the old value, so of loops failing together only one prints.
  if (!warned_.exchange(true)) {
    std::fprintf(stderr, "tallowmere: cannot write logs/refer.log; referrer lines are dropped\n");
  }
}

}  // namespace tallowmere
