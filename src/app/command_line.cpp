#include "app/command_line.h"

#include <optional>

#include "http/log_text.h"
#include "site/http_options.h"

namespace tallowmere {

const std::string_view kUsage =
    "Usage: tallowmere [--no-window]\n"
    "       tallowmere DIR [OPTIONS]     (the same: tallowmere --serve DIR [OPTIONS])\n"
    "       tallowmere --help | --version\n"
    "\n"
    "Without DIR, serves the sites configured in ./options over HTTP/1.0, logging to\n"
    "./logs (the example/ folder of the sources is such a working folder). With DIR,\n"
    "serves that folder to every host, listing folders that hold no index.html; no\n"
    "options files, no logs, nothing written anywhere. OPTIONS of a served folder:\n"
    "  -p, --port N       the port to listen on (1 to 65535; default 8080)\n"
    "  --bind ADDR        an IP address or host name to listen on (default: all)\n"
    "  --cache SECONDS    the max-age of answers (0 to 31536000; default 0, no-cache)\n"
    "  --dotfiles         serve and list names starting with a dot\n"
    "  --follow-links     follow symbolic links that lead outside DIR\n"
    "  --spa              answer a missing path with /index.html (single-page apps)\n"
    "  --cors             let pages of every origin read the answers\n"
    "  --header 'N: V'    add the field N: V to every answer (may be given again)\n"
    "  --workers K        threads that serve (default 0: one per core; up to 256)\n"
    "  --tls-cert FILE    serve HTTPS with this certificate (PEM)...\n"
    "  --tls-key FILE     ...and this key\n"
    "  --tls-self-signed  serve HTTPS with a certificate made at the start\n"
    "  --compress 0|1|2   0: files as stored; 1: send NAME.br, .zst or .gz beside\n"
    "                     NAME when there is one; 2 (default): else compress text too\n"
    "  --quiet            print no line for each answer\n"
    "Always:\n"
    "  --no-window        show the status on the console instead of in a window\n"
    "  -h, --help         show this text and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Signals: SIGHUP reloads the options; SIGTERM and SIGINT stop the server.\n";

namespace {

CommandLine Refuse(int status, std::string problem) {
  CommandLine refused;
  refused.action = CommandLine::Action::kRefuse;
  refused.exitStatus = status;
  refused.problem = std::move(problem);
  return refused;
}

/// The whole number `text` spells in plain decimal digits when it lies from `lowest` to
/// `highest`; nothing otherwise (a sign, a point, a blank, an empty text).
std::optional<int32_t> WholeNumber(std::string_view text, int32_t lowest, int32_t highest) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > highest) return std::nullopt;  // also keeps a long run of digits from overflowing
  }
  if (value < lowest) return std::nullopt;
  return static_cast<int32_t>(value);
}

/// One flag: its names, what its value is called in a refusal (nullptr: it takes none), and
/// whether it belongs to a served folder alone.
struct Flag {
  std::string_view name;
  std::string_view shortName;  // "" when it has none
  const char* valueName;
  bool servedOnly;
};

constexpr Flag kFlags[] = {
    {"--serve", "", "a folder", false},
    {"--port", "-p", "a port number", true},
    {"--bind", "", "an IP address or host name", true},
    {"--cache", "", "a number of seconds", true},
    {"--dotfiles", "", nullptr, true},
    {"--follow-links", "", nullptr, true},
    {"--spa", "", nullptr, true},
    {"--cors", "", nullptr, true},
    {"--header", "", "a field (Name: value)", true},
    {"--workers", "", "a number of threads", true},
    {"--tls-cert", "", "a certificate file", true},
    {"--tls-key", "", "a key file", true},
    {"--tls-self-signed", "", nullptr, true},
    {"--compress", "", "0, 1 or 2", true},
    {"--quiet", "", nullptr, true},
    {"--no-window", "", nullptr, false},
    {"--help", "-h", nullptr, false},
    {"--version", "", nullptr, false},
};

/// The flag `written` names, long or short; nullptr for none.
const Flag* FindFlag(std::string_view written) {
  for (const Flag& flag : kFlags) {
    if (written == flag.name || (!flag.shortName.empty() && written == flag.shortName)) {
      return &flag;
    }
  }
  return nullptr;
}

/// Whether `next` is taken for the value of the flag before it: a flag right after one that
/// needs a value means the value was left out. "--serve=--odd" still names one, as does
/// "--port -1" (refused for what it is, not for being missing).
bool TakenAsValue(std::string_view next) {
  return !next.starts_with("--") && next != "-p" && next != "-h";
}

/// `text` as a refusal repeats it: typed by the operator, yet never able to move the cursor of
/// the terminal that shows it.
std::string Shown(std::string_view text) { return EscapeForLog(text); }

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  CommandLine line;
  bool serveGiven = false;        // --serve itself, as against a folder on its own
  std::string_view lonelyFolder;  // the argument that is no flag, when there was one
  bool portGiven = false;
  bool bindGiven = false;
  std::string_view otherServedOnly;  // the first other flag of a served folder, as named
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view written = args[i];
    std::optional<std::string_view> attached;  // the value after "=", when written so
    if (written.starts_with("--")) {
      if (const std::size_t equals = written.find('='); equals != std::string_view::npos) {
        attached = written.substr(equals + 1);
        written = written.substr(0, equals);
      }
    }
    if (!written.empty() && !written.starts_with("-")) {
      // A folder on its own stands for --serve with it; one folder is served at a time.
      if (!lonelyFolder.empty()) {
        return Refuse(2, "tallowmere: two folders, '" + Shown(lonelyFolder) + "' and '" +
                             Shown(written) + "': one is served at a time");
      }
      if (serveGiven) {
        return Refuse(2, "tallowmere: '" + Shown(written) +
                             "': a folder is named either with --serve or on its own");
      }
      lonelyFolder = written;
      line.serve = true;
      line.serveFolder = std::string(written);
      continue;
    }
    const Flag* flag = FindFlag(written);
    if (flag == nullptr) {
      return Refuse(2, "tallowmere: unknown option '" + Shown(args[i]) + "'");
    }
    const std::string_view name = flag->name;
    if (attached && flag->valueName == nullptr) {
      return Refuse(2, "tallowmere: " + std::string(name) + " takes no value");
    }
    std::string_view value;
    if (flag->valueName != nullptr) {
      if (attached) {
        value = *attached;
      } else if (i + 1 < args.size() && TakenAsValue(args[i + 1])) {
        value = args[++i];
      }
      if (value.empty()) {
        return Refuse(2, "tallowmere: " + std::string(written) + " needs " + flag->valueName);
      }
    }
    if (flag->servedOnly) {
      if (name == "--port") {
        portGiven = true;
      } else if (name == "--bind") {
        bindGiven = true;
      } else if (otherServedOnly.empty()) {
        otherServedOnly = name;
      }
    }

    // A number out of its range says which range, as the --port refusal always has.
    const auto outOfRange = [&](std::string_view range) {
      return Refuse(1, "tallowmere: " + std::string(written) + " " + Shown(value) + ": not " +
                           std::string(range));
    };
    if (name == "--help") {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (name == "--version") {
      line.action = CommandLine::Action::kVersion;
      return line;
    }
    if (name == "--no-window") {
      line.noWindow = true;
    } else if (name == "--serve") {
      if (!lonelyFolder.empty()) {
        return Refuse(2, "tallowmere: '" + Shown(lonelyFolder) +
                             "': a folder is named either with --serve or on its own");
      }
      serveGiven = true;
      line.serve = true;
      line.serveFolder = std::string(value);
    } else if (name == "--port") {
      const std::optional<int32_t> port = WholeNumber(value, 1, 65535);
      if (!port) {
        // The refusal names --port as it always has, also when it was written -p.
        return Refuse(1, "tallowmere: --port " + Shown(value) +
                             ": not a port (a whole number from 1 to 65535)");
      }
      line.port = *port;
    } else if (name == "--bind") {
      line.bindAddress = std::string(value);
    } else if (name == "--cache") {
      line.cacheSeconds = WholeNumber(value, 0, kMaxCacheSeconds);
      if (!line.cacheSeconds) {
        return outOfRange("a number of seconds (a whole number from 0 to " +
                          std::to_string(kMaxCacheSeconds) + ")");
      }
    } else if (name == "--workers") {
      line.workers = WholeNumber(value, 0, kMaxWorkers);
      if (!line.workers) {
        return outOfRange("a number of threads (a whole number from 0 to " +
                          std::to_string(kMaxWorkers) + ")");
      }
    } else if (name == "--compress") {
      line.compress = WholeNumber(value, 0, kMaxCompress);
      if (!line.compress) return outOfRange("0, 1 or 2");
    } else if (name == "--header") {
      std::optional<ExtraHeader> header = ParseExtraHeader(value);
      if (!header) {
        return Refuse(2, "tallowmere: --header " + Shown(value) +
                             ": not a field (Name: value, the name without blanks or separators, "
                             "the value on one line)");
      }
      line.headers.push_back(std::move(*header));
    } else if (name == "--tls-cert") {
      line.tlsCert = std::string(value);
    } else if (name == "--tls-key") {
      line.tlsKey = std::string(value);
    } else if (name == "--tls-self-signed") {
      line.tlsSelfSigned = true;
    } else if (name == "--dotfiles") {
      line.dotfiles = true;
    } else if (name == "--follow-links") {
      line.followLinks = true;
    } else if (name == "--spa") {
      line.spa = true;
    } else if (name == "--cors") {
      line.cors = true;
    } else {  // --quiet
      line.quiet = true;
    }
  }
  if ((portGiven || bindGiven || !otherServedOnly.empty()) && !line.serve) {
    // The working folder's options name the port; a second source for it would be a surprise.
    const std::string_view named = portGiven   ? std::string_view("--port")
                                   : bindGiven ? std::string_view("--bind")
                                               : otherServedOnly;
    return Refuse(2, "tallowmere: " + std::string(named) + " goes with --serve DIR");
  }
  if (line.tlsCert.empty() != line.tlsKey.empty()) {
    return Refuse(2, "tallowmere: --tls-cert and --tls-key go together");
  }
  if (line.tlsSelfSigned && !line.tlsCert.empty()) {
    return Refuse(2, "tallowmere: --tls-self-signed makes its own certificate: not with "
                     "--tls-cert and --tls-key");
  }
  return line;
}

}  // namespace tallowmere
