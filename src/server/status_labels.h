#pragma once
// The value labels of the status window and the console line, as texts: what the server tells a
// view of its settings and its connections. Plain data.

#include <string>

namespace tallowmere {

/// The value labels, named as the window's controls are.
struct StatusLabels {
  std::string lblPort = "xx";
  std::string lblSockets = "xx";
  std::string lblLogToFile = "Maybe";
  std::string lblLockLog = "Maybe";
  std::string lblReferLog = "Maybe";
  std::string lblCurrentConnections = "xx";  // connections with a request under way
  std::string lblOpenConnections = "xx";     // every connection, idle kept ones included
};

}  // namespace tallowmere
