#pragma once
// The command line: which flags there are, what each takes, and what a line that cannot be used
// is told. Pure text in, a plain value out: never checks a folder or an address on the system.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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
  bool serve = false;        // --serve given: one folder, no options files
  std::string serveFolder;   // as written on the command line
  int32_t port = 0;          // --port; 0 when not given
  std::string bindAddress;   // --bind as written; "" when not given (every address)
  int exitStatus = 0;
  std::string problem;       // one line, without its line end
};

/// Reads the arguments after the program's name. A flag's value may follow it as the next
/// argument or after "=" ("--port 8000", "--port=8000"); a flag given twice counts as given last.
/// Unknown flags, stray arguments, a missing value, and --port or --bind without --serve are
/// refused with status 2; a port that is not a whole number from 1 to 65535 with status 1.
CommandLine ParseCommandLine(std::span<const std::string_view> args);

}  // namespace tallowmere
