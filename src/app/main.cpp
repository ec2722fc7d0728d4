// The program: flags, signals, the status view, the server, and the one event loop it runs on.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "platform/event_loop.h"
#include "platform/fatal_message.h"
#include "platform/files.h"
#include "http/log_text.h"
#include "app/serve_banner.h"
#include "platform/interface_addresses.h"
#include "platform/ip_address.h"
#include "platform/self_signed.h"
#include "platform/tls_certificates.h"
#include "platform/listener.h"
#include "platform/win_path.h"
#include "server/server.h"
#include "site/options_loader.h"
#include "site/serve_configuration.h"
#include "ui/console_view.h"
#if TALLOWMERE_WITH_WINDOW
#include "ui/window_view.h"
#endif

namespace {

/// After the fatal message of a start without options/: how to run the server instead.
constexpr const char* kStartHint =
    "tallowmere: no options/ folder here: start it in a folder that holds one (as example/ "
    "does), or serve any folder with: tallowmere --serve DIR\n";

/// The address to listen on for --bind `written`: "" for every address, an IP literal as it is,
/// a host name's first address (IPv4 first, as ResolveHostAddresses gives them); nothing once
/// stderr says why the name cannot be used.
std::optional<std::string> BindAddress(const std::string& written) {
  if (written.empty() || tallowmere::IsIpAddress(written)) return written;
  const tallowmere::AddressList found = tallowmere::ResolveHostAddresses(written);
  if (found.addresses.empty()) {
    std::fprintf(stderr, "tallowmere: --bind %s: %s\n", tallowmere::EscapeForLog(written).c_str(),
                 found.error.c_str());
    return std::nullopt;
  }
  return found.addresses.front();
}

/// The served folder's settings as its flags change them (ServeHttpOptions before).
void ApplyServeFlags(const tallowmere::CommandLine& line, tallowmere::HttpOptions& http) {
  if (line.cacheSeconds) http.CacheSeconds = *line.cacheSeconds;
  if (line.dotfiles) http.Dotfiles = true;
  if (line.followLinks) http.FollowLinks = true;
  if (line.spa) http.Spa = true;
  if (line.cors) http.Cors = true;
  http.Headers = line.headers;
  if (line.quiet) http.ConsoleLog = false;
}

/// What a served folder prints once it listens: the folder and the URL to open on this machine,
/// then every other URL it can be reached at (each interface's address).
std::string ServeBanner(const tallowmere::ServeSettings& settings) {
  using namespace tallowmere;
  // What the listener is on, as Server::Apply chooses it.
  std::vector<std::string> bound;
  if (!settings.address.empty()) {
    bound.push_back(settings.address);
  } else if (settings.http.ListenIPv6 && Listener::DualStackAvailable()) {
    bound.emplace_back("::");
  }
  const AddressList interfaces = InterfaceAddresses();
  const bool https = settings.certificates != nullptr;
  const std::vector<std::string> urls =
      ServeUrls(bound, settings.port, interfaces.addresses, https);
  std::string banner = "Serving " + settings.folder + " on " +
                       (urls.empty() ? ServeUrl(settings.address, settings.port, https)
                                     : urls.front()) +
                       " (Ctrl+C to stop)\n";
  for (std::size_t i = 1; i < urls.size(); ++i) banner += "  and on " + urls[i] + "\n";
  return banner;
}

/// The certificate of a served folder, into `settings`: read from --tls-cert and --tls-key, or
/// made now for --tls-self-signed (its fingerprint in `fingerprint`); none without those flags.
/// False once stderr says why it cannot be used.
bool UseServeCertificate(const tallowmere::CommandLine& line, tallowmere::ServeSettings& settings,
                         std::string* fingerprint) {
  if (line.tlsSelfSigned) {
    const tallowmere::SelfSigned made = tallowmere::MakeSelfSigned(tallowmere::LocalMachineNames());
    tallowmere::CertificateSetLoad load;
    if (made.error.empty()) {
      load = tallowmere::CertificateSetFromPem({{"localhost", made.certificatePem, made.keyPem}});
    }
    if (!load.set) {
      std::fprintf(stderr, "tallowmere: --tls-self-signed: no certificate could be made (%s)\n",
                   made.error.empty() ? load.error.c_str() : made.error.c_str());
      return false;
    }
    settings.certificates = load.set;
    if (fingerprint != nullptr) *fingerprint = made.fingerprint;
    return true;
  }
  if (line.tlsCert.empty()) return true;
  const tallowmere::CertificateRecord record{"*", line.tlsCert, line.tlsKey};
  const tallowmere::CertificateSetLoad load = tallowmere::LoadCertificateSet({record});
  if (!load.set) {
    std::fprintf(stderr, "tallowmere: --tls-cert %s --tls-key %s: %s\n", line.tlsCert.c_str(),
                 line.tlsKey.c_str(), load.error.c_str());
    return false;
  }
  settings.certificates = load.set;
  settings.certificateRecords = {record};  // watched for renewal, as tls.dat's files are
  return true;
}

/// The settings for --serve, or nothing once stderr says why the folder, the address or the
/// certificate cannot be used.
std::optional<tallowmere::ServeSettings> CheckServeSettings(const tallowmere::CommandLine& line,
                                                            std::string& fingerprint) {
  std::string problem;
  std::optional<std::string> folder = tallowmere::ReadableFolderPath(line.serveFolder, problem);
  if (!folder) {
    std::fprintf(stderr, "tallowmere: --serve %s: %s\n", line.serveFolder.c_str(), problem.c_str());
    return std::nullopt;
  }
  if (folder->find('\\') != std::string::npos) {
    // Paths here are read the Windows way, so a backslash in a name would split it in two.
    std::fprintf(stderr,
                 "tallowmere: --serve %s: its path %s holds a backslash, which cannot be served\n",
                 line.serveFolder.c_str(), folder->c_str());
    return std::nullopt;
  }
  std::optional<std::string> address = BindAddress(line.bindAddress);
  if (!address) return std::nullopt;
  tallowmere::ServeSettings settings;
  settings.folder = std::move(*folder);
  settings.port = line.port != 0 ? line.port : tallowmere::kServeDefaultPort;
  settings.address = std::move(*address);
  settings.compress = line.compress.value_or(tallowmere::kServeDefaultCompress);
  settings.workers = line.workers.value_or(0);  // one loop per core unless asked otherwise
  ApplyServeFlags(line, settings.http);
  if (!UseServeCertificate(line, settings, &fingerprint)) return std::nullopt;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tallowmere;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const CommandLine line = ParseCommandLine(args);
  switch (line.action) {
    case CommandLine::Action::kHelp:
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    case CommandLine::Action::kVersion:
      std::printf("tallowmere %s\n", TALLOWMERE_VERSION);
      return 0;
    case CommandLine::Action::kRefuse:
      std::fprintf(stderr, "%s\n", line.problem.c_str());
      if (line.exitStatus == 2) {
        std::fputc('\n', stderr);
        std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
      }
      return line.exitStatus;
    case CommandLine::Action::kRun:
      break;
  }
  std::optional<ServeSettings> serve;
  std::string fingerprint;  // of a certificate made for this run
  if (line.serve) {
    serve = CheckServeSettings(line, fingerprint);
    if (!serve) return 1;
  }
  const bool noWindow = line.noWindow;

  EventLoop loop;
  FatalEnd fatal;
  Server server(loop, fatal);

  std::unique_ptr<StatusView> view;
#if TALLOWMERE_WITH_WINDOW
  if (!noWindow) {
    view = OpenStatusWindow(loop, [&] { server.Stop(); });
    if (view) UseFatalMessageBox(fatal);
  }
  const bool windowed = view != nullptr;
#else
  (void)noWindow;
  const bool windowed = false;
#endif
  // The lines per answer take the terminal's lines: no count is drawn among them.
  if (!view) view = std::make_unique<ConsoleView>(stdout, !(serve && serve->http.ConsoleLog));
  bool announced = false;
  server.LabelsChanged = [&](bool afterLoad) {
    // Once the listener is up, where to point a browser, above the settings line.
    if (serve && afterLoad && !announced) {
      const std::string banner = ServeBanner(*serve);
      std::fwrite(banner.data(), 1, banner.size(), stdout);
      if (!fingerprint.empty()) {
        // What a browser shows of the certificate, to compare before trusting it.
        std::printf("Self-signed certificate for this machine, SHA-256 fingerprint %s\n",
                    fingerprint.c_str());
      }
      announced = true;
    }
    view->Update(server.Labels(), afterLoad);
  };
  fatal.SetCleanup([&] {
    if (!server.Loaded()) {
      if (!serve && !IsFolder("options")) std::fputs(kStartHint, stderr);
      // A start that failed leaves the folder as it found it: the first load's lines go only to
      // a log folder that was there already.
      if (ResolveWinPath("logs")) {
        server.Log().Resume();
      } else {
        server.Log().Discard();
      }
    }
    server.Log().Release();
    server.CloseAccessLog();  // a fatal reload must not lose the lines of its last second
  });
  // Caught from here on: a signal during the first load waits for the loop instead of killing
  // the process with its default action.
  loop.OnSignals([&](int signal_number) {
    if (signal_number == SIGHUP) {
      server.Reload();  // a served folder has no options to read again
    } else {
      server.Stop();
    }
  });

  if (serve) {
    // Nothing is logged: no log folder is made, in the served folder or anywhere else.
    server.StartServing(*serve);
  } else {
    // logs/ is made only once the options have loaded; their lines wait in memory until then.
    server.Log().Defer();
    server.StartFromOptions();
  }
#if TALLOWMERE_WITH_WINDOW
  if (windowed) ShowStatusWindow(*view);
#else
  (void)windowed;
#endif

  loop.EverySecond([&] { server.Tick(); });
  loop.Run();
  // Connections still paused end here, before the loop that would have resumed them goes.
  server.DropPaused();
  return 0;
}
