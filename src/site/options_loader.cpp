#include "site/options_loader.h"

#include <optional>
#include <span>
#include <utility>

#include "platform/ascii_bytes.h"
#include "http/leading_number.h"
#include "platform/files.h"
#include "platform/win_path.h"
#include "site/http_options.h"
#include "site/site_roots.h"
#include "site/option_fields.h"
#include "site/tls_options.h"

namespace tallowmere {

namespace {

/// Why a load stopped, as the fatal message says it.
struct Fatal {
  std::string text;
};

std::string InvalidValue(std::string_view path) {
  return "Fatal Error.  The file \"" + std::string(path) + "\" holds an invalid value; Program Closing.";
}

std::string Missing(std::string_view path) {
  return "Fatal Error.  The file \"" + std::string(path) + "\" Could not be located; Program Closing.";
}

/// The fields of one load, with the first fatal problem met.
class Loader {
 public:
  Loader(Configuration& config, LoadLog& log, bool reload)
      : config_(config), log_(log), reload_(reload) {}

  /// Writes `line` when the server log is on and the load goes on: a load that failed writes
  /// nothing more.
  void Line(std::string_view line) {
    if (logToFile_ && fatal_.empty()) log_.Line(line);
  }

  /// The text of the required options file `path` (read under the spelling `readAs` when it
  /// differs: the MIME table has always been checked as "mime.dat" and read as "MIME.dat", and
  /// where both spellings exist the exact one wins); nothing once the load has failed.
  std::optional<std::string> Required(std::string_view path, std::string_view readAs = {}) {
    if (!fatal_.empty()) return std::nullopt;
    if (!IsFile(path)) {
      fatal_ = Missing(path);
      return std::nullopt;
    }
    return ReadWholeFile(readAs.empty() ? path : readAs);
  }

  /// Reads the fields of the required file `path` with `parse`.
  template <typename Parse>
  void Fields(std::string_view path, Parse parse, std::string_view readAs = {}) {
    const std::optional<std::string> text = Required(path, readAs);
    if (!text) return;
    OptionFields fields(*text);
    parse(fields);
  }

  /// A required file of one whole number within [lowest, highest].
  int32_t WholeNumber(std::string_view path, int32_t lowest, int32_t highest) {
    int64_t value = lowest;
    bool read = false;
    Fields(path, [&](OptionFields& fields) {
      value = RoundHalfEven(fields.ReadNumber());
      read = true;
    });
    if (read && (value < lowest || value > highest) && fatal_.empty()) fatal_ = InvalidValue(path);
    return static_cast<int32_t>(value);
  }

  void LogSwitches(bool logToFile, bool lockLog) {
    logToFile_ = logToFile;
    log_.Switches(logToFile, lockLog);
  }

  bool Failed() const noexcept { return !fatal_.empty(); }
  const std::string& FatalText() const noexcept { return fatal_; }
  void Fail(std::string text) {
    if (fatal_.empty()) fatal_ = std::move(text);
  }
  bool Reload() const noexcept { return reload_; }
  Configuration& Config() noexcept { return config_; }

 private:
  Configuration& config_;
  LoadLog& log_;
  bool reload_;
  bool logToFile_ = false;
  std::string fatal_;
};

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

/// Reads the optional "options\http.dat" (the defaults when it is absent) without a log line of
/// its own, so a load without it logs what it always did.
void LoadHttpOptions(Loader& load) {
  constexpr std::string_view kPath = "options\\http.dat";
  HttpOptionsRead read;
  if (IsFile(kPath)) read = ParseHttpOptions(ReadWholeFile(kPath));
  if (read.error.empty()) {
    load.Config().http = std::move(read.options);
    load.Config().answerFields = AnswerFieldsOf(load.Config().http);
  } else if (!load.Reload()) {
    load.Fail(InvalidValue(kPath));
  } else {
    load.Line("The file \"" + std::string(kPath) + "\" holds an invalid value (" + read.error +
              "); the previous settings stay");
  }
}

/// Reads "options\tls.dat" and loads the pairs it names when http.dat asks for HTTPS; without
/// that, no certificates. A file that is missing, refused or names a pair that cannot serve is
/// fatal at the start; at a reload it is logged, and the certificates in force stay.
void LoadTlsOptions(Loader& load, const Configuration* previous) {
  constexpr std::string_view kPath = "options\\tls.dat";
  Configuration& config = load.Config();
  if (config.http.TlsPort <= 0) {
    config.certificates = nullptr;
    config.certificateRecords.clear();
    return;
  }
  std::string fatal;
  std::string reason;
  if (!IsFile(kPath)) {
    fatal = Missing(kPath);
    reason = "it could not be located";
  } else {
    TlsOptionsRead read = ParseTlsOptions(ReadWholeFile(kPath));
    if (!read.error.empty()) {
      fatal = InvalidValue(kPath);
      reason = read.error;
    } else {
      // The ticket keys go on from the set in force, so clients resume across the load.
      const CertificateSetLoad loaded = LoadCertificateSet(
          read.records, previous && previous->certificates ? previous->certificates->Tickets()
                                                           : nullptr);
      if (loaded.set) {
        config.certificates = loaded.set;
        config.certificateRecords = std::move(read.records);
        return;
      }
      fatal = "Fatal Error.  The file \"" + std::string(kPath) +
              "\" names a certificate that cannot serve: " + loaded.error + "; Program Closing.";
      reason = loaded.error;
    }
  }
  if (!load.Reload()) {
    load.Fail(std::move(fatal));
    return;
  }
  load.Line("The file \"" + std::string(kPath) + "\" could not be used (" + reason +
            "); the certificates in force stay");
}

}  // namespace

bool IsFile(std::string_view path) {
  // A name holding wildcards would be a pattern to the directory search: it names no one file.
  if (path.find_first_of("*?") != std::string_view::npos) return false;
  const std::optional<ResolvedEntry> entry = ResolveWinPathEntry(path);
  return entry && !entry->folder;
}

bool IsFolder(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty() || path.find_first_of("*?") != std::string_view::npos) return false;
  const std::optional<ResolvedEntry> entry = ResolveWinPathEntry(path);
  return entry && entry->folder;
}

std::string ReadWholeFile(std::string_view path) {
  if (path.find_first_of("*?") != std::string_view::npos) return {};
  const std::optional<std::string> posix = ResolveWinPath(path);
  if (!posix) return {};
  std::optional<std::string> content = ReadFileWhole(*posix);
  return content ? std::move(*content) : std::string();
}

LoadOutcome LoadOptions(const Configuration* previous, LoadLog& log) {
  auto config = previous ? std::make_shared<Configuration>(*previous)
                         : std::make_shared<Configuration>();
  Loader load(*config, log, previous != nullptr);

  // 1. The log switches first: they govern every line this load writes.
  load.Fields("options\\loginfo.dat", [&](OptionFields& fields) {
    config->logToFile = fields.ReadNumber() == 1;
    config->lockLog = fields.ReadNumber() == 1;
    config->logReferrers = fields.ReadNumber() == 1;
    load.LogSwitches(config->logToFile, config->lockLog);
  });

  load.Line("Loaded Log Info; Loading Port");
  config->port = load.WholeNumber("options\\port.dat", 1, 65535);

  load.Line("Loading Sockets");
  config->sockets = static_cast<int16_t>(load.WholeNumber("options\\sockets.dat", 1, kMaxSlot));

  load.Line("Loading Reload String");
  load.Fields("options\\reload.dat",
              [&](OptionFields& fields) { config->reloadString = fields.ReadText(); });

  load.Line("Loading \"Index\" Page Names");
  load.Fields("options\\defaults.dat", [&](OptionFields& fields) {
    int16_t count = 0;
    while (!fields.AtEnd() && count < 255) config->defaultPages[count++] = fields.ReadText();
    config->defaultPageCount = count;
  });

  load.Line("Loading MIME types");
  load.Fields(
      "options\\mime.dat",
      [&](OptionFields& fields) {
        ReadNamePairs(fields, 1023, config->mimeExtensions, config->mimeTypes);
      },
      "options\\MIME.dat");
  config->mimeIndex.Build(config->mimeExtensions, config->mimeTypes);

  load.Line("Loading Domains");
  load.Fields("options\\domains.dat", [&](OptionFields& fields) {
    ReadNamePairs(fields, 255, config->domainNames, config->domainFolders);
  });

  load.Line("Loading BAD REQUEST page");
  if (std::optional<std::string> page = load.Required("options\\400.dat"))
    config->page400 = RawPage::Of(std::move(*page));

  load.Line("Loading FourOhFour Page");
  if (std::optional<std::string> page = load.Required("options\\404.dat"))
    config->page404 = RawPage::Of(std::move(*page));

  if (!load.Failed()) LoadHttpOptions(load);
  if (!load.Failed()) LoadTlsOptions(load, previous);

  // The listing icons' folder, found once here rather than through the case-blind search at
  // every first icon of a listing.
  config->builtInIcons = false;
  const std::optional<std::string> icons = ResolveWinPath("OPTIONS\\IconS");
  config->iconFolder = icons ? *icons : std::string();

  if (load.Failed()) return LoadOutcome{nullptr, load.FatalText()};
  OpenSiteRoots(*config);
  return LoadOutcome{std::move(config), std::string()};
}

}  // namespace tallowmere
