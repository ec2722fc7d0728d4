/*
 * Turns the arguments into one CommandLine in a single pass from left to right. Each argument is
 * split at "=", checked against the known flags, given its value if it takes one, and then stored.
 * The first problem ends the pass through Refuse, and help or version ends it too, so what stands
 * after them is never looked at. Whether the flags fit together is judged only after the loop.
 */
#include "server/command_line.h"

#include <optional>

namespace tallowmere {

const std::string_view kUsage =
    "Usage: tallowmere [--no-window]\n"
    "       tallowmere --serve DIR [--port N] [--bind ADDR] [--no-window]\n"
    "       tallowmere --help | --version\n"
    "\n"
    "Without --serve, serves the sites configured in ./options over HTTP/1.0; logs go to\n"
    "./logs. The example/ folder of the sources is such a working folder.\n"
    "\n"
    "  --serve DIR  serve the folder DIR to every host, with listings of folders that hold no\n"
    "               index.html; no options files, no logs, nothing written anywhere\n"
    "  --port N     the port --serve listens on (1 to 65535; default 8080)\n"
    "  --bind ADDR  the IP address --serve listens on (such as 127.0.0.1 or ::1; default all\n"
    "               IPv4 addresses)\n"
    "  --no-window  show the status on the console instead of in a window\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Signals: SIGHUP reloads the options; SIGTERM and SIGINT stop the server.\n";

namespace {

// Starts from a fresh CommandLine, so nothing read before the problem reaches the caller.
CommandLine Refuse(int status, std::string problem) {
  CommandLine refused;
  refused.action = CommandLine::Action::kRefuse;
  refused.exitStatus = status;
  refused.problem = std::move(problem);
  return refused;
}

/// The port `text` names: plain decimal digits from 1 to 65535, nothing else.
std::optional<int32_t> ParsePort(std::string_view text) {
  // Five digits at most keep the sum at 99999 or below, so it cannot overflow. Leading zeros count
  // towards the length: "00080" gives 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  CommandLine line;
  bool portGiven = false;
  bool bindGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    std::optional<std::string_view> attached;  // the value after "=", when written so
    if (flag.starts_with("--")) {
      // Only the first "=" splits, so "--serve=a=b" names the folder "a=b". An argument with a
      // single dash is never split, which makes "-h=1" an unknown option.
      if (const std::size_t equals = flag.find('='); equals != std::string_view::npos) {
        attached = flag.substr(equals + 1);
        flag = flag.substr(0, equals);
      }
    }
    // What each flag with a value takes, as its refusal names it.
    const char* valueName = flag == "--serve"  ? "a folder"
                            : flag == "--port" ? "a port number"
                            : flag == "--bind" ? "an IP address"
                                               : nullptr;
    const bool known = valueName != nullptr || flag == "--help" || flag == "-h" ||
                       flag == "--version" || flag == "--no-window";
    // Shows the argument whole, with any "=value", since `flag` may already be cut short.
    if (!known) return Refuse(2, "tallowmere: unknown option '" + std::string(args[i]) + "'");
    if (attached && valueName == nullptr) {
      return Refuse(2, "tallowmere: " + std::string(flag) + " takes no value");
    }
    std::string_view value;
    if (valueName != nullptr) {
      if (attached) {
        value = *attached;
      } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
        // A flag right after it means the value was left out; "--serve=--odd" still names one.
        value = args[++i];
      }
      // Catches a value left out at the end of the line or before another flag, and also an empty
      // one, as in "--port=".
      if (value.empty()) {
        return Refuse(2, "tallowmere: " + std::string(flag) + " needs " + valueName);
      }
    }

    // Returning here skips the check after the loop, so "--port 80 --help" shows the help although
    // --serve is missing.
    if (flag == "--help" || flag == "-h") {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (flag == "--version") {
      line.action = CommandLine::Action::kVersion;
      return line;
    }
    if (flag == "--no-window") {
      line.noWindow = true;
    } else if (flag == "--serve") {
      line.serve = true;
      line.serveFolder = std::string(value);
    } else if (flag == "--port") {
      const std::optional<int32_t> port = ParsePort(value);
      // Status 1 rather than 2: the line itself was readable, so the usage text is not printed
      // after the problem.
      if (!port) {
        return Refuse(1, "tallowmere: --port " + std::string(value) +
                             ": not a port (a whole number from 1 to 65535)");
      }
      line.port = *port;
      portGiven = true;
    } else {  // --bind
      line.bindAddress = std::string(value);
      bindGiven = true;
    }
  }
  // Tested after the loop so that the order of flags does not matter: "--port 80 --serve www" is
  // accepted. When both flags lack --serve, the message names --port.
  if ((portGiven || bindGiven) && !line.serve) {
    // The working folder's options name the port; a second source for it would be a surprise.
    return Refuse(2, std::string("tallowmere: ") + (portGiven ? "--port" : "--bind") +
                         " goes with --serve DIR");
  }
  return line;
}

}  // namespace tallowmere
