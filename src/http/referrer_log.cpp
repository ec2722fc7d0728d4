/*
 * Builds a request's referrer line, appends it to the log if there is one, and reports failure
 * only on stderr.
 */
#include "http/referrer_log.h"

#include <cstdio>
#include <string>

#include "http/referrer_line.h"
#include "platform/files.h"
#include "platform/local_clock.h"
#include "platform/win_path.h"

namespace tallowmere {

void LogRefer(std::string_view Domain, std::string_view FileName, std::string_view Referer) {
  auto line = ReferrerLogLine(Domain, FileName, Referer, NowLocal());
  if (!line) return;
  // The line comes without its end; without this the next append would run on from it.
  line->append("\r\n");
  const auto path = ResolveWinPathForCreate("logs\\refer.log");
  // An unresolved path falls through to the same warning as a failed append.
  if (path && AppendToFile(*path, *line)) return;
  static bool warned = false;
  if (!warned) {
    std::fprintf(stderr, "tallowmere: cannot write logs/refer.log; referrer lines are dropped\n");
    warned = true;
  }
}

}  // namespace tallowmere
