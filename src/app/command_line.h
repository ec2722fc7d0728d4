#pragma once
// The command line: which flags there are, what each takes, and what a line that cannot be used
// is told. Pure text in, a plain value out: never checks a folder, an address or a file on the
// system.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "site/extra_header.h"

namespace tallowmere {

/// The usage text printed by --help and after a command line that cannot be read.
extern const std::string_view kUsage;

/// What the command line asks for.
struct CommandLine {
  enum class Action {
    kRun,      // serve: the working folder's options, or the --serve folder
    kHelp,     // print the usage, exit 0
    kVersion,  // print the version, exit 0
    kRefuse,   // print `problem` (and the usage when `exitStatus` is 2), exit `exitStatus`
  };
  Action action = Action::kRun;
  bool noWindow = false;
  bool serve = false;        // --serve DIR or DIR alone: one folder, no options files
  std::string serveFolder;   // as written on the command line
  int32_t port = 0;          // --port or -p; 0 when not given
  std::string bindAddress;   // --bind as written, an IP literal or a host name; "" for every address
  std::optional<int32_t> cacheSeconds;  // --cache: max-age, 0 for no-cache; nothing: not given
  bool dotfiles = false;     // --dotfiles: names starting with a dot are served and listed
  bool followLinks = false;  // --follow-links: links that lead outside the folder are followed
  bool spa = false;          // --spa: a missing path is answered with the single-page app
  bool cors = false;         // --cors: every origin may read the answers
  std::vector<ExtraHeader> headers;  // --header, each in the order given
  std::optional<int32_t> workers;    // --workers: 0 for one per core; nothing: not given
  std::string tlsCert;       // --tls-cert FILE as written; "" when not given
  std::string tlsKey;        // --tls-key FILE as written; "" when not given
  bool tlsSelfSigned = false;        // --tls-self-signed: HTTPS with a certificate of its own
  std::optional<int32_t> compress;   // --compress 0, 1 or 2; nothing: not given
  bool quiet = false;        // --quiet: no line per answer on standard output
  int exitStatus = 0;
  std::string problem;       // one line, without its line end
};

/// Reads the arguments after the program's name. A flag's value may follow it as the next
/// argument or, for a long flag, after "=" ("--port 8000", "--port=8000", "-p 8000"); a flag
/// given twice counts as given last, but --header adds a field each time. One argument that is
/// no flag names the folder, as --serve does. Refused with status 2: unknown flags, a missing
/// value, a second folder, a flag of a served folder without one, a --header that is no field,
/// --tls-cert without --tls-key (or the other way round), --tls-self-signed with either. A number
/// out of its range (--port; --cache, --workers and --compress as their http.dat records) is
/// refused with status 1.
CommandLine ParseCommandLine(std::span<const std::string_view> args);

}  // namespace tallowmere
