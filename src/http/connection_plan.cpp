#include "http/connection_plan.h"

#include "http/connection_options.h"

namespace tallowmere {

namespace {

/// Whether a Content-Length value announces no body at all.
bool NoBody(std::string_view contentLength) noexcept {
  if (contentLength.empty()) return true;
  for (const char c : contentLength) {
    if (c != '0') return false;
  }
  return true;
}

}  // namespace

bool AnnouncesBody(const RequestHead& request) noexcept {
  return !NoBody(request.contentLength) || !request.transferEncoding.empty();
}

ConnectionPlan PlanConnection(const RequestHead& request, bool persistent, int32_t number) {
  ConnectionPlan plan;
  if (!persistent) return plan;
  // Versions are case-sensitive; "HTTP/1.1" is the only one answered in kind.
  const ConnectionOptions options = ReadConnectionOptions(request.connection);
  if (request.version == "HTTP/1.1") {
    plan.http11 = true;
    plan.keep = !options.close;
  } else if (request.version == "HTTP/1.0") {
    plan.keep = options.keepAlive && !options.close;
  }
  if (number >= kMaxRequestsPerConnection) plan.keep = false;
  if (AnnouncesBody(request)) plan.keep = false;
  return plan;
}

}  // namespace tallowmere
