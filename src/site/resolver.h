#pragma once
// What the site answers a request with: the reload request, the listing icons, and everything
// else by its Host and path, resolved to the not-found page, a redirect, a file, an index page or
// a listing. Never lets a path climb out of its site folder, never reads a big folder on the
// loop (it says so instead), never writes to a socket or a log.

#include <optional>
#include <string>
#include <string_view>

#include "http/connection_plan.h"
#include "http/request_head.h"
#include "platform/compression_jobs.h"
#include "platform/file_body.h"
#include "platform/folder_loans.h"
#include "site/answer.h"
#include "site/configuration.h"
#include "site/link_rule.h"
#include "site/whole_heads.h"

namespace tallowmere {

/// The largest piece of a file queued between two turns of the pump. The pieces leave straight
/// from the file, so a large one costs no memory; other connections still get a turn every
/// quarter megabyte.
constexpr int64_t kPieceSize = 256 * 1024;

/// The reload answer's body.
inline constexpr std::string_view kReloaded = "RELOAD COMPLETE.";

/// What one loop keeps for the site's answers between requests. The loop's own: never shared.
struct SiteCaches {
  FileCaches files;
  WholeHeads heads;
  LinkVerdicts links;
  /// The local path of the request being resolved: kept between requests for its buffer alone
  /// (at most one request head long), so making the path allocates nothing.
  std::string localPath;
  /// Where the compressed copies that `compress,2` sends are made and kept: shared by every
  /// loop, and guarded there. Null: none is made, only copies beside the files are sent.
  CompressionJobs* compressions = nullptr;
};

/// The answer to a request the server cannot read (a method it does not answer, a head past the
/// length limit, fields that cannot be read for sure): the 400 page as configured, its head alone
/// for a HEAD request, and the connection closes after it.
Answer RefusedAnswer(const Configuration& config, bool headOnly, bool persistent);

/// The answer to `request` under `config`, its connection planned as `plan`; nothing yet when a
/// folder it needs must first be read off the loop (then `loans.Lacking()`: the caller awaits
/// `loans.Fetch()` and asks again). `dateLine` is this second's Date line, which a kept file
/// head carries in itself; other heads get it from the writer (Answer::stamp).
std::optional<Answer> Resolve(const Configuration& config, const RequestHead& request,
                              const ConnectionPlan& plan, FolderLoans& loans, SiteCaches& caches,
                              std::string_view dateLine = {});

/// The referrer log's line for `request` (without its line end), at the local `date` and `time`;
/// nothing when the referrer log is off or the request names no other site.
std::optional<std::string> ReferrerLine(const Configuration& config, const RequestHead& request,
                                        std::string_view date, std::string_view time);

}  // namespace tallowmere
