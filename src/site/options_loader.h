#pragma once
// Reading the options files of the working folder into one new configuration, in their fixed
// order, with the server log's lines of the load. Never opens a socket, never ends the program:
// a file that stops the load is reported as the fatal message the caller shows.

#include <memory>
#include <string>
#include <string_view>

#include "site/configuration.h"

namespace tallowmere {

/// Where a load's own log lines go.
class LoadLog {
 public:
  virtual ~LoadLog() = default;
  /// The switches of "options\loginfo.dat", told before any line of the load: the lines that
  /// follow are written only with `logToFile`, through a held file with `lockLog`.
  virtual void Switches(bool logToFile, bool lockLog) = 0;
  /// One line of the load.
  virtual void Line(std::string_view text) = 0;
};

/// What a load gave: the new configuration, or the fatal message that ends the program.
struct LoadOutcome {
  /// Still the caller's to complete (a port that cannot be opened at a reload falls back to the
  /// old one) before it is shared; null when the load was fatal.
  std::shared_ptr<Configuration> configuration;
  std::string fatal;
};

/// Loads "options\loginfo.dat", "port.dat", "sockets.dat", "reload.dat", "defaults.dat",
/// "mime.dat", "domains.dat", "400.dat", "404.dat" and the optional "http.dat", in that order,
/// into a copy of `previous` (null at the start: empty tables), whose entries past what the new
/// files hold stay as they were. A missing required file, or a value out of its range, is fatal;
/// an invalid http.dat is fatal at the start and at a reload logged, keeping the previous http
/// settings.
LoadOutcome LoadOptions(const Configuration* previous, LoadLog& log);

/// Whether the Windows path `path` names an existing entry that is not a folder (never for a
/// name holding a wildcard, which names no one file).
bool IsFile(std::string_view path);

/// Whether the Windows path `path`, with one trailing "\" removed, names an existing folder.
bool IsFolder(std::string_view path);

/// The whole content of the file at the Windows path `path`, or "" when nothing readable is
/// there.
std::string ReadWholeFile(std::string_view path);

}  // namespace tallowmere
