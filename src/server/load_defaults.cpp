#include "server/load_defaults.h"

#include <optional>
#include <span>
#include <string>

#include "http/ascii_bytes.h"
#include "generics/fs_probes.h"
#include "http/leading_number.h"
#include "http/log_text.h"
#include "platform/descriptor_limit.h"
#include "platform/fatal_message.h"
#include "platform/files.h"
#include "platform/win_path.h"
#include "site/http_options.h"
#include "site/option_fields.h"
#include "site/serve_configuration.h"

namespace tallowmere {

namespace {

const char* YesNo(bool on) { return on ? "Yes" : "No"; }

[[noreturn]] void InvalidValue(std::string_view path) {
  FatalMessage("Fatal Error.  The file \"" + std::string(path) +
               "\" holds an invalid value; Program Closing.");
}

/// Whether an options file must be there.
enum class Need { kRequired, kOptional };

/// The text of the options file `path`, the one way every options file is read: a required file
/// that is missing ends the program with the fatal message, an optional one gives nothing.
/// `readAs` is the spelling the file is read under when it differs from the one checked: the MIME
/// table has always been checked as "mime.dat" and read as "MIME.dat", and where both spellings
/// exist the exact one wins, so the two are kept apart.
std::optional<std::string> OptionsFileText(std::string_view path, Need need,
                                           std::string_view readAs = {}) {
  if (need == Need::kRequired) {
    RequireFile(path);
  } else if (IsFile(path) != kTrue) {
    return std::nullopt;
  }
  return ReadWholeFile(readAs.empty() ? path : readAs);
}

/// The fields of the required options file `path` (read as OptionsFileText reads it), handed to
/// `parse`, which reads them into the server.
template <typename Parse>
void ParseOptionsFile(std::string_view path, Parse parse, std::string_view readAs = {}) {
  const std::string text = *OptionsFileText(path, Need::kRequired, readAs);
  OptionFields fields(text);
  parse(fields);
}

/// A required options file of one number, stored as a whole number, checked against its range.
int32_t ReadWholeNumber(std::string_view path, int32_t lowest, int32_t highest) {
  int64_t value = 0;
  ParseOptionsFile(path, [&value](OptionFields& fields) {
    value = RoundHalfEven(fields.ReadNumber());
  });
  if (value < lowest || value > highest) InvalidValue(path);
  return static_cast<int32_t>(value);
}

/// Pairs of fields, a name (upper-cased, so lookups need not fold the table) and a value, read
/// into `names` and `values` until the file ends or `limit` pairs are read; the entries after
/// them keep what they held.
void ReadNamePairs(OptionFields& fields, int limit, std::span<std::string> names,
                   std::span<std::string> values) {
  for (int entry = 0; !fields.AtEnd() && entry < limit; ++entry) {
    names[static_cast<std::size_t>(entry)] = UpperAscii(fields.ReadText());
    values[static_cast<std::size_t>(entry)] = fields.ReadText();
  }
}

/// Starts the listener on `port` at `address`; the reason when it cannot. A listener already
/// listening there is kept: closing it would drop every client still waiting in its backlog for
/// a free slot. One on the same port at another address (IPv4 against the dual stack) is not.
bool StartListener(Server& server, int32_t port, std::string_view address, std::string& reason) {
  if (server.www.ListenerListening(port, address)) return true;
  server.www.ListenerClose();
  return server.www.ListenerBind(port, address, reason) && server.www.ListenerListen(reason);
}

/// Where the listener listens: the address a served folder was given, else every address, IPv4
/// only or, when http.dat asks for IPv6 and the machine has it, one dual-stack socket.
std::string ListenerAddress(Server& server) {
  if (!server.ListenAddress.empty()) return server.ListenAddress;
  if (!server.Http.ListenIPv6) return std::string();
  if (server.www.DualStackAvailable()) return "::";
  xOut(server, "IPv6 is not available here; listening on IPv4 only");
  return std::string();
}

/// The end of every load, once the configuration is in place: the slot sockets, the listener
/// and the labels. `previousPort` is where a reload goes on listening when the new port fails.
void OpenSlotsAndListener(Server& server, int32_t previousPort) {
  xOut(server, "Creating Sockets.");
  server.Labels.lblSockets = std::to_string(server.SocketCount);
  const int16_t count = server.SocketCount;
  for (int16_t i = 1; i <= count; ++i) {
    // An existing socket keeps its connection and its countdown: its creation fails, which is
    // what we want; only a new one starts untimed.
    if (server.www.Create(i)) server.Slots[i].IdleSeconds = -1;
  }
  // Each slot may hold its connection and the file it sends, beside the server's own few.
  const int64_t wanted = 2 * static_cast<int64_t>(count) + 64;
  const int64_t limit = RaiseDescriptorLimit(wanted);
  if (limit >= 0 && limit < wanted)
    xOut(server, "Open files are limited to " + std::to_string(limit) + "; " +
                     std::to_string(wanted) + " are wanted for " + std::to_string(count) +
                     " sockets");

  xOut(server, "Booting Incomming Socket");
  const std::string address = ListenerAddress(server);
  std::string reason;
  if (!StartListener(server, server.ListenPort, address, reason)) {
    if (!server.Loaded) {
      FatalMessage("Fatal Error.  Port " + std::to_string(server.ListenPort) +
                   " could not be opened for listening (" + reason + "); Program Closing.");
    }
    // A reload keeps serving where it served before.
    xOut(server, "Could not listen on port " + std::to_string(server.ListenPort));
    server.ListenPort = previousPort;
    std::string ignored;  // the old port was ours a moment ago; if it is gone too, nothing better exists
    (void)StartListener(server, previousPort, address, ignored);
  }
  server.Labels.lblPort = std::to_string(server.ListenPort);

  xOut(server, "Bootstrapped Load Completed.");
  server.Loaded = true;
  // A start's lines waited for it to succeed; they reach the log before anyone is told it did.
  server.Log.Resume();
  if (server.LabelsChanged) server.LabelsChanged(true);
}

/// Reads the optional "options\http.dat" (the defaults when it is absent) without a log line of
/// its own, so a load without it logs what it always did. An invalid file ends a start-up like
/// any invalid value; a reload logs it and keeps the settings it had.
void LoadHttpOptions(Server& server) {
  constexpr std::string_view kPath = "options\\http.dat";
  HttpOptionsRead read;
  if (const auto text = OptionsFileText(kPath, Need::kOptional)) read = ParseHttpOptions(*text);
  if (read.error.empty()) {
    server.Http = read.options;
  } else if (!server.Loaded) {
    InvalidValue(kPath);
  } else {
    xOut(server, "The file \"" + std::string(kPath) + "\" holds an invalid value (" + read.error +
                     "); the previous settings stay");
  }
  // Every load opens the access log anew, so moving it away and reloading rotates it.
  if (server.Http.AccessLog) {
    server.Access.Reopen();
  } else {
    server.Access.Close();
  }
}

}  // namespace

void xOut(Server& server, std::string_view outText) {
  if (server.LogToFile != kTrue) return;
  // The lines are the server's own texts and peer addresses, which need no escaping; any other
  // byte would be written as every log writes it.
  if (NeedsLogEscape(outText)) {
    server.Log.Write(EscapeForLog(outText));
  } else {
    server.Log.Write(outText);
  }
}

void RequireFile(std::string_view path) {
  if (IsFile(path) == kTrue) return;
  FatalMessage("Fatal Error.  The file \"" + std::string(path) +
               "\" Could not be located; Program Closing.");
}

std::string ReadWholeFile(std::string_view path) {
  // A name holding wildcards would be a pattern to the directory search: it names no one file.
  if (path.find_first_of("*?") != std::string_view::npos) return {};
  auto posix = ResolveWinPath(path);
  if (!posix) return {};
  auto content = ReadFileWhole(*posix);
  return content ? std::move(*content) : std::string();
}

void Form_Load(Server& server) {
  server.NextSlot = 1;
  LoadDefaults(server);
}

void LoadDefaults(Server& server) {
  // 1. The log switches first: they govern every line this load writes.
  ParseOptionsFile("options\\loginfo.dat", [&server](OptionFields& fields) {
    server.LogToFile = fields.ReadNumber() == 1 ? kTrue : kFalse;
    server.Labels.lblLogToFile = YesNo(server.LogToFile == kTrue);
    if (fields.ReadNumber() == 1) {
      server.Labels.lblLockLog = "Yes";
      server.Log.Hold();  // closes a held log first, so a reload reopens it
      server.LockLog = kTrue;
    } else {
      server.Labels.lblLockLog = "No";
      server.Log.Release();  // a held copy must not linger behind open-append-close lines
      server.LockLog = kFalse;
    }
    server.LogReferrers = fields.ReadNumber() == 1 ? kTrue : kFalse;
    server.Labels.lblReferLog = YesNo(server.LogReferrers == kTrue);
  });

  xOut(server, "Loaded Log Info; Loading Port");
  const int32_t previousPort = server.ListenPort;
  server.ListenPort = ReadWholeNumber("options\\port.dat", 1, 65535);

  xOut(server, "Loading Sockets");
  server.SocketCount =
      static_cast<int16_t>(ReadWholeNumber("options\\sockets.dat", 1, SocketControl::kMaxSlot));

  xOut(server, "Loading Reload String");
  ParseOptionsFile("options\\reload.dat",
                   [&server](OptionFields& fields) { server.ReloadString = fields.ReadText(); });

  xOut(server, "Loading \"Index\" Page Names");
  ParseOptionsFile("options\\defaults.dat", [&server](OptionFields& fields) {
    int16_t count = 0;
    while (!fields.AtEnd() && count < 255) server.DefaultPages[count++] = fields.ReadText();
    server.DefaultPageCount = count;
  });

  xOut(server, "Loading MIME types");
  ParseOptionsFile(
      "options\\mime.dat",
      [&server](OptionFields& fields) {
        ReadNamePairs(fields, 1023, server.MimeExtensions, server.MimeTypes);
      },
      "options\\MIME.dat");
  server.MimeIndex.Build(server.MimeExtensions, server.MimeTypes);

  xOut(server, "Loading Domains");
  ParseOptionsFile("options\\domains.dat", [&server](OptionFields& fields) {
    ReadNamePairs(fields, 255, server.DomainNames, server.DomainFolders);
  });

  xOut(server, "Loading BAD REQUEST page");
  server.Page400 = *OptionsFileText("options\\400.dat", Need::kRequired);

  xOut(server, "Loading FourOhFour Page");
  server.Page404 = *OptionsFileText("options\\404.dat", Need::kRequired);

  LoadHttpOptions(server);

  OpenSlotsAndListener(server, previousPort);
}

void LoadServeFolder(Server& server, const ServeSettings& settings) {
  server.NextSlot = 1;
  ApplyServeConfiguration(server, settings);
  OpenSlotsAndListener(server, server.ListenPort);
}

}  // namespace tallowmere
