#pragma once
// What a connection asks of the worker that runs it: the configuration in force, the loop's
// caches, the reload, the logs, and word of its idling and its end. The worker's side of the
// contract; a connection never reaches past it.

#include <coroutine>
#include <cstdint>
#include <memory>
#include <string_view>

#include "http/request_head.h"
#include "platform/compression_jobs.h"
#include "platform/event_loop.h"
#include "platform/folder_cache.h"
#include "site/configuration.h"
#include "site/resolver.h"

namespace tallowmere {

class Connection;

/// The worker as its connections see it.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;

  /// The configuration in force now; a request keeps the one it began with to its end.
  virtual std::shared_ptr<const Configuration> CurrentConfiguration() const = 0;
  /// The loop's caches of kept files and heads.
  virtual SiteCaches& Caches() = 0;
  /// The folder snapshots every loop shares, and the loop their reads come back to.
  virtual FolderCache& Folders() = 0;
  virtual EventLoop& Loop() = 0;
  /// The compressed copies every loop shares and the jobs that make them; null when none are
  /// made (only copies beside the files are sent then).
  virtual CompressionJobs* Compressions() { return nullptr; }

  /// Reads the options again, as the reload request asks, before its answer is sent: true
  /// when that is done on return, false when it is done on another loop and `resume` is resumed
  /// on this one once every loop takes the new options.
  virtual bool Reload(std::coroutine_handle<> resume) = 0;
  /// Whether the access log takes lines now.
  virtual bool AccessLogOn() const = 0;
  /// The access log's line for one answer: `status` and `bytes` of the body to the client at
  /// `peer`, for `request`.
  virtual void LogAnswer(std::string_view peer, const RequestHead& request, int status,
                         int64_t bytes) = 0;
  /// The Date line of this second, "Date: <IMF-fixdate>\r\n", for the answers the server
  /// builds; the view holds until the next call.
  virtual std::string_view DateLine() = 0;
  /// The line on standard output for one answer (http.dat consolelog, a served folder unless
  /// --quiet), told as LogAnswer is.
  virtual void LogToConsole(std::string_view peer, const RequestHead& request, int status,
                            int64_t bytes) = 0;
  /// The local date ("MM-DD-YYYY") and time ("HH:MM:SS") of the referrer log's lines.
  virtual void ReferrerStamp(std::string& date, std::string& time) = 0;
  /// Writes a line to the referrer log.
  virtual void LogReferrer(std::string_view line) = 0;

  /// A number larger than every one given before: which kept connection went idle first.
  virtual uint64_t NextIdleTicket() = 0;
  /// `connection` waits for its next request with nothing of it yet: a client waiting for a
  /// slot may take this one.
  virtual void WentIdle(Connection& connection) = 0;
  /// `connection`'s life has ended: its slot is free once this returns.
  virtual void Finished(Connection& connection) = 0;
};

}  // namespace tallowmere
