#include "server/server.h"

#include <utility>

#include "http/log_text.h"
#include "platform/descriptor_limit.h"
#include "platform/fatal_message.h"
#include "platform/listener.h"
#include "server/worker.h"
#include "site/options_loader.h"

namespace tallowmere {

namespace {

const char* YesNo(bool on) { return on ? "Yes" : "No"; }

/// Two workers: a big folder being read never keeps a second one waiting for it.
constexpr unsigned kFolderReaders = 2;
/// Two more for compressed copies, apart from the readers: a 4 MiB text compressing keeps no
/// folder read waiting. Their threads start with the first copy to make.
constexpr unsigned kCompressors = 2;

}  // namespace

/// The load's lines: its switches govern the server log from the first line on.
class Server::LoadLines final : public LoadLog {
 public:
  explicit LoadLines(Server& server) : server_(server) {}
  void Switches(bool logToFile, bool lockLog) override {
    logToFile_ = logToFile;
    if (lockLog) {
      server_.log_.Hold();  // closes a held log first, so a reload reopens it
    } else {
      server_.log_.Release();  // a held copy must not linger behind open-append-close lines
    }
  }
  void Line(std::string_view text) override {
    if (logToFile_) server_.log_.Write(NeedsLogEscape(text) ? EscapeForLog(text) : std::string(text));
  }

 private:
  Server& server_;
  bool logToFile_ = false;
};

Server::Server(EventLoop& loop, FatalEnd& fatal) : loop_(loop), fatal_(fatal) {
  readers_ = std::make_unique<WorkerPool>(kFolderReaders);
  folders_ = std::make_unique<FolderCache>(readers_.get());
  compressors_ = std::make_unique<WorkerPool>(kCompressors);
  compressions_ = std::make_unique<CompressionJobs>(compressors_.get());
  worker_ = std::make_unique<Worker>(*this, loop_, *folders_);
}

Server::~Server() {
  // The stop path has run, or the process is going without one (a test); either way nothing of
  // a connection outlives its worker.
  if (worker_) worker_->CloseAll();
}

void Server::LogWith(const Configuration& config, std::string_view text) {
  if (!config.logToFile) return;
  // The lines are the server's own texts and peer addresses, which need no escaping; any other
  // byte would be written as every log writes it.
  if (NeedsLogEscape(text)) {
    log_.Write(EscapeForLog(text));
  } else {
    log_.Write(text);
  }
}

void Server::LogCompression(const Configuration& config) {
  if (config.http.Compress < 2) return;
  const std::size_t mib = compressions_->Cache().Budget() >> 20;
  LogWith(config, "Compressed copies of files kept in up to " + std::to_string(mib) + " MiB");
}

void Server::LogLine(std::string_view text) {
  if (config_) LogWith(*config_, text);
}

void Server::StartFromOptions() {
  LoadLines lines(*this);
  LoadOutcome outcome = LoadOptions(nullptr, lines);
  if (!outcome.configuration) fatal_.End(outcome.fatal);
  Apply(std::move(outcome.configuration), 0);
}

void Server::StartServing(const ServeSettings& settings) {
  serving_ = true;
  Apply(ServeConfiguration(settings), settings.port);
}

void Server::Reload() {
  if (serving_ || !config_) return;  // a served folder has no options to read again
  LoadLines lines(*this);
  LoadOutcome outcome = LoadOptions(config_.get(), lines);
  if (!outcome.configuration) fatal_.End(outcome.fatal);
  Apply(std::move(outcome.configuration), config_->port);
}

void Server::Apply(std::shared_ptr<Configuration> next, int32_t previousPort) {
  Configuration& config = *next;
  // Every load opens the access log anew, so moving it away and reloading rotates it.
  if (config.http.AccessLog) {
    access_.Reopen();
  } else {
    access_.Close();
  }

  LogWith(config, "Creating Sockets.");
  labels_.lblSockets = std::to_string(config.sockets);
  worker_->SetPool(config.sockets);
  // Each slot may hold its connection and the file it sends, beside the server's own few.
  const int64_t wanted = 2 * static_cast<int64_t>(config.sockets) + 64;
  const int64_t limit = RaiseDescriptorLimit(wanted);
  if (limit >= 0 && limit < wanted)
    LogWith(config, "Open files are limited to " + std::to_string(limit) + "; " +
                        std::to_string(wanted) + " are wanted for " +
                        std::to_string(config.sockets) + " sockets");

  LogWith(config, "Booting Incomming Socket");
  // Where the listener listens: the address a served folder was given, else every address, IPv4
  // only or, when http.dat asks for IPv6 and the machine has it, one dual-stack socket.
  std::string address = config.listenAddress;
  if (address.empty() && config.http.ListenIPv6) {
    if (Listener::DualStackAvailable()) {
      address = "::";
    } else {
      LogWith(config, "IPv6 is not available here; listening on IPv4 only");
    }
  }
  if (address.empty()) address = "0.0.0.0";
  Listener& listener = worker_->Listening();
  // A listener already listening there is kept: closing it would drop every client still
  // waiting in its backlog for a free slot. One on the same port at another address (IPv4
  // against the dual stack) is not.
  const auto start = [&listener, &address](int32_t port, std::string& reason) {
    if (listener.Listening(address, port)) return true;
    listener.Close();
    return listener.Bind(address, port, reason) && listener.Listen(reason);
  };
  std::string reason;
  if (!start(config.port, reason)) {
    if (!loaded_) {
      fatal_.End("Fatal Error.  Port " + std::to_string(config.port) +
                   " could not be opened for listening (" + reason + "); Program Closing.");
    }
    // A reload keeps serving where it served before.
    LogWith(config, "Could not listen on port " + std::to_string(config.port));
    config.port = previousPort;
    std::string ignored;  // the old port was ours a moment ago; if it is gone too, nothing better exists
    (void)start(previousPort, ignored);
  }
  labels_.lblPort = std::to_string(config.port);
  labels_.lblLogToFile = YesNo(config.logToFile);
  labels_.lblLockLog = YesNo(config.lockLog);
  labels_.lblReferLog = YesNo(config.logReferrers);

  LogCompression(config);
  LogWith(config, "Bootstrapped Load Completed.");
  config_ = std::move(next);
  loaded_ = true;
  // A start's lines waited for it to succeed; they reach the log before anyone is told it did.
  log_.Resume();
  if (LabelsChanged) LabelsChanged(true);
}

int32_t Server::ListeningPort() const { return worker_->Listening().Port(); }

void Server::Tick() {
  worker_->Tick();
  labels_.lblCurrentConnections = std::to_string(worker_->Current());
  labels_.lblOpenConnections = std::to_string(worker_->Open());
  if (LabelsChanged) LabelsChanged(false);
  // The access log's lines of the last second reach the file in one write.
  if (config_ && config_->http.AccessLog) access_.Flush();
}

void Server::Stop() {
  worker_->Listening().Close();
  worker_->CloseAll();
  log_.Release();
  if (config_ && config_->http.AccessLog) access_.Close();
  loop_.Stop();
}

void Server::DropPaused() { worker_->DropPaused(); }

}  // namespace tallowmere
