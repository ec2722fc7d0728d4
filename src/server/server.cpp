#include "server/server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "http/log_text.h"
#include "platform/descriptor_limit.h"
#include "platform/fatal_message.h"
#include "platform/listener.h"
#include "platform/processor_count.h"
#include "server/worker.h"
#include "site/http_options.h"
#include "site/options_loader.h"

namespace tallowmere {

namespace {

const char* YesNo(bool on) { return on ? "Yes" : "No"; }

/// Two workers: a big folder being read never keeps a second one waiting for it.
constexpr unsigned kFolderReaders = 2;
/// Two more for compressed copies, apart from the readers: a 4 MiB text compressing keeps no
/// folder read waiting. Their threads start with the first copy to make.
constexpr unsigned kCompressors = 2;

/// How often, in seconds, the files of the certificate pairs are looked at for a renewal.
constexpr int kCertificateCheckSeconds = 60;

/// The identities of the files `set` was loaded from, in record order.
std::vector<PairIdentity> FilesOf(const CertificateSet* set) {
  std::vector<PairIdentity> files;
  if (set == nullptr) return files;
  for (const CertificateSet::Pair& pair : set->Pairs()) files.push_back(pair.identity);
  return files;
}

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
}

Server::~Server() {
  // The stop path has run, or the process is going without one (a test); either way the other
  // loops end first, and nothing of a connection outlives its worker.
  EndThreads();
  for (WorkerLoop& each : workers_) {
    if (each.worker) each.worker->CloseAll();
  }
  // The pool's threads end before the loops go: a read that finishes posts its completion to
  // the loop of its request, which must still be there (it is dropped unrun). The folder cache
  // the reads fill goes last.
  readers_.reset();
  compressors_.reset();  // its jobs post nothing to a loop, but use the copies, which go after
  workers_.clear();  // each worker before its loop
  folders_.reset();
}

void Server::MakeWorkers(int count) {
  workers_.resize(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) {
    WorkerLoop& each = workers_[static_cast<std::size_t>(index)];
    if (index > 0) each.loop = std::make_unique<EventLoop>();
    EventLoop& loop = index == 0 ? loop_ : *each.loop;
    each.worker = std::make_unique<Worker>(*this, loop, *folders_, index, count);
  }
}

void Server::StartThreads() {
  threadsStarted_ = true;
  for (std::size_t index = 1; index < workers_.size(); ++index) {
    WorkerLoop& each = workers_[index];
    Worker* worker = each.worker.get();
    EventLoop* loop = each.loop.get();
    loop->EverySecond([worker] { worker->Tick(); });
    each.thread = std::thread([worker, loop] {
      loop->Run();
      // Connections still paused end here, on their own thread, before the loop goes.
      worker->DropPaused();
    });
  }
}

void Server::EndThreads() {
  for (std::size_t index = 1; index < workers_.size(); ++index) {
    WorkerLoop& each = workers_[index];
    if (!each.thread.joinable()) continue;
    EventLoop* loop = each.loop.get();
    loop->PostFromAnyThread([loop] { loop->Stop(); });
    each.thread.join();
  }
}

void Server::OnEveryWorker(const std::function<void(Worker&)>& work, bool wait) {
  if (workers_.empty()) return;
  work(*workers_[0].worker);
  if (!threadsStarted_) {
    for (std::size_t index = 1; index < workers_.size(); ++index) work(*workers_[index].worker);
    return;
  }
  // What the posted work shares with this wait outlives it, should a loop not answer in time.
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t left = 0;  // guarded by mutex
  };
  auto done = std::make_shared<Done>();
  done->left = workers_.size() - 1;
  for (std::size_t index = 1; index < workers_.size(); ++index) {
    Worker* worker = workers_[index].worker.get();
    worker->OwnLoop().PostFromAnyThread([worker, work, done] {
      work(*worker);
      std::lock_guard<std::mutex> lock(done->mutex);
      --done->left;
      done->changed.notify_all();
    });
  }
  if (!wait) return;
  std::unique_lock<std::mutex> lock(done->mutex);
  // A loop never blocks for long; the bound only keeps a stuck one from holding the program's.
  done->changed.wait_for(lock, std::chrono::seconds(5), [&done] { return done->left == 0; });
}

std::shared_ptr<const Configuration> Server::ConfigurationNow(uint64_t& generation) const {
  std::lock_guard<std::mutex> lock(configMutex_);
  generation = generation_.load(std::memory_order_relaxed);
  return config_;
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

void Server::LogLineWith(const Configuration& config, std::string_view text) {
  LogWith(config, text);
}

void Server::CloseAccessLog() {
  OnEveryWorker([](Worker& worker) { worker.FlushAccessLines(); }, true);
  access_.Close();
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

bool Server::ReloadFrom(EventLoop& from, std::coroutine_handle<> resume) {
  if (&from == &loop_) {
    Reload();
    return true;
  }
  // The program's loop reads the options; the connection goes on once every loop finds them.
  loop_.PostFromAnyThread([this, &from, resume] {
    Reload();
    from.PostFromAnyThread([resume] { resume.resume(); });
  });
  return false;
}

bool Server::ListenAt(const Configuration& config, const std::string& address,
                      std::string& reason) {
  if (workers_.size() == 1) {
    Listener& listener = workers_[0].worker->Listening();
    // A listener already listening there is kept: closing it would drop every client still
    // waiting in its backlog for a free slot. One on the same port at another address (IPv4
    // against the dual stack) is not.
    if (listener.Listening(address, config.port)) return true;
    listener.Close();
    return listener.Bind(address, config.port, reason) && listener.Listen(reason);
  }
  // One socket per loop, sharing the port: the kernel spreads the connections over them. The
  // new sockets listen before the old ones close, so a client never finds no listener.
  Listener& first = workers_[0].worker->Listening();
  if (first.Listening(address, config.port)) return true;
  // The same port at another address (IPv4 against the dual stack) is ours already: the new
  // sockets join it for the moment both are open.
  const bool ours = loaded_ && config.port != 0 && first.Port() == config.port;
  std::vector<ListeningSocket> sockets = OpenSharedListeners(
      address, config.port, static_cast<int>(workers_.size()), ours, reason);
  if (sockets.empty()) return false;
  auto shared = std::make_shared<std::vector<ListeningSocket>>(std::move(sockets));
  OnEveryWorker(
      [shared, address](Worker& worker) {
        std::string ignored;  // a socket just opened is watched; nothing better exists if not
        (void)worker.Listening().Adopt(
            std::move((*shared)[static_cast<std::size_t>(worker.Index())]), address, ignored);
      },
      true);
  return true;
}

void Server::Apply(std::shared_ptr<Configuration> next, int32_t previousPort) {
  Configuration& config = *next;
  // The loops are made once, at the start: a reload keeps their number.
  if (workers_.empty()) {
    int loops = config.http.Workers == 0 ? UsableProcessors() : config.http.Workers;
    loops = std::clamp(loops, 1, static_cast<int>(kMaxWorkers));
    // A loop without a slot of its own would only hand its connections to the others.
    loops = std::min(loops, std::max(1, static_cast<int>(config.sockets)));
    MakeWorkers(loops);
  }
  // Every load opens the access log anew, so moving it away and reloading rotates it; the lines
  // every loop gathered before belong to the file held so far.
  OnEveryWorker([](Worker& worker) { worker.FlushAccessLines(); }, true);
  if (config.http.AccessLog) {
    access_.Reopen();
  } else {
    access_.Close();
  }

  LogWith(config, "Creating Sockets.");
  labels_.lblSockets = std::to_string(config.sockets);
  const int16_t sockets = config.sockets;
  OnEveryWorker([sockets](Worker& worker) { worker.SetPool(sockets); }, false);
  // Each slot may hold its connection and the file it sends, beside the server's own few and
  // each further loop's own (its poller, timer, mailbox and listener).
  const int64_t wanted = 2 * static_cast<int64_t>(config.sockets) + 64 +
                         4 * (static_cast<int64_t>(workers_.size()) - 1);
  const int64_t limit = RaiseDescriptorLimit(wanted);
  if (limit >= 0 && limit < wanted)
    LogWith(config, "Open files are limited to " + std::to_string(limit) + "; " +
                        std::to_string(wanted) + " are wanted for " +
                        std::to_string(config.sockets) + " sockets");

  LogWith(config, "Booting Incomming Socket");
  // Where the listeners listen: the address a served folder was given, else every address,
  // IPv4 only or, when http.dat asks for IPv6 and the machine has it, one dual-stack socket.
  std::string address = config.listenAddress;
  if (address.empty() && config.http.ListenIPv6) {
    if (Listener::DualStackAvailable()) {
      address = "::";
    } else {
      LogWith(config, "IPv6 is not available here; listening on IPv4 only");
    }
  }
  if (address.empty()) address = "0.0.0.0";
  std::string reason;
  if (config.port == 0) {
    // A folder served over HTTPS alone has no plain port.
    OnEveryWorker([](Worker& worker) { worker.Listening().Close(); }, true);
  } else if (!ListenAt(config, address, reason)) {
    if (!loaded_) {
      fatal_.End("Fatal Error.  Port " + std::to_string(config.port) +
                 " could not be opened for listening (" + reason + "); Program Closing.");
    }
    // A reload keeps serving where it served before.
    LogWith(config, "Could not listen on port " + std::to_string(config.port));
    config.port = previousPort;
    if (workers_.size() == 1) {
      std::string ignored;  // the old port was ours a moment ago; if it is gone too, nothing better exists
      (void)ListenAt(config, address, ignored);
    }
  }
  ApplySecure(config, address, config_ ? config_->http.TlsPort : 0);
  labels_.lblPort = std::to_string(config.port != 0 ? config.port : config.http.TlsPort);
  labels_.lblLogToFile = YesNo(config.logToFile);
  labels_.lblLockLog = YesNo(config.lockLog);
  labels_.lblReferLog = YesNo(config.logReferrers);

  LogCompression(config);
  LogWith(config, "Bootstrapped Load Completed.");
  {
    // From here every loop's next request reads the new configuration.
    std::lock_guard<std::mutex> lock(configMutex_);
    config_ = std::move(next);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  loaded_ = true;
  // A start's lines waited for it to succeed; they reach the log before anyone is told it did.
  log_.Resume();
  if (!threadsStarted_) StartThreads();
  if (LabelsChanged) LabelsChanged(true);
}

int32_t Server::ListeningPort() const {
  return workers_.empty() ? 0 : workers_[0].worker->Listening().Port();
}

void Server::ApplySecure(Configuration& config, const std::string& address, int32_t previousPort) {
  certificateFiles_ = FilesOf(config.certificates.get());
  certificateTicks_ = 0;
  if (!config.certificates || config.http.TlsPort <= 0) {
    OnEveryWorker([](Worker& worker) { worker.SecureListening().Close(); }, true);
    return;
  }
  LogWith(config, "Booting Incomming TLS Socket");
  std::string reason;
  if (ListenSecureAt(config.http.TlsPort, address, reason)) return;
  if (!loaded_) {
    fatal_.End("Fatal Error.  Port " + std::to_string(config.http.TlsPort) +
               " could not be opened for listening (" + reason + "); Program Closing.");
  }
  // A reload keeps serving where it served before: several loops' sockets still listen there,
  // a single loop's listener is bound again.
  LogWith(config, "Could not listen on port " + std::to_string(config.http.TlsPort));
  config.http.TlsPort = previousPort;
  if (workers_.size() > 1) return;
  std::string ignored;  // the old port was ours a moment ago; if it is gone too, nothing better exists
  if (previousPort <= 0 || !ListenSecureAt(previousPort, address, ignored)) {
    workers_[0].worker->SecureListening().Close();
  }
}

bool Server::ListenSecureAt(int32_t port, const std::string& address, std::string& reason) {
  Listener& first = workers_[0].worker->SecureListening();
  // One already listening there is kept, with its backlog.
  if (first.Listening(address, port)) return true;
  if (workers_.size() == 1) {
    first.Close();
    return first.Bind(address, port, reason) && first.Listen(reason);
  }
  const bool ours = loaded_ && first.Port() == port;
  std::vector<ListeningSocket> sockets =
      OpenSharedListeners(address, port, static_cast<int>(workers_.size()), ours, reason);
  if (sockets.empty()) return false;
  auto shared = std::make_shared<std::vector<ListeningSocket>>(std::move(sockets));
  OnEveryWorker(
      [shared, address](Worker& worker) {
        std::string ignored;  // a socket just opened is watched; nothing better exists if not
        (void)worker.SecureListening().Adopt(
            std::move((*shared)[static_cast<std::size_t>(worker.Index())]), address, ignored);
      },
      true);
  return true;
}

void Server::CheckCertificates() {
  if (!config_ || !config_->certificates || config_->certificateRecords.empty()) return;
  std::vector<PairIdentity> now;
  for (const CertificateRecord& record : config_->certificateRecords) {
    // A file that cannot be looked at now (being replaced) counts as changed: the load says why.
    now.push_back(IdentitiesOf(record).identity);
  }
  if (now == certificateFiles_) return;
  // Each change is tried once: a pair that fails is logged once, not every minute.
  certificateFiles_ = now;
  const CertificateSetLoad load =
      LoadCertificateSet(config_->certificateRecords, config_->certificates->Tickets());
  if (!load.set) {
    LogLine("The certificates could not be renewed (" + load.error +
            "); the certificates in force stay");
    return;
  }
  auto next = std::make_shared<Configuration>(*config_);
  next->certificates = load.set;
  certificateFiles_ = FilesOf(next->certificates.get());
  {
    // Every loop's next connection takes the new pairs, as after a reload.
    std::lock_guard<std::mutex> lock(configMutex_);
    config_ = std::move(next);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  LogLine("Loaded renewed certificates");
}

void Server::Tick() {
  if (workers_.empty()) return;
  if (++certificateTicks_ >= kCertificateCheckSeconds) {
    certificateTicks_ = 0;
    CheckCertificates();
  }
  workers_[0].worker->Tick();
  int current = 0;
  int open = 0;
  for (const WorkerLoop& each : workers_) {
    WorkerCounts& counts = each.worker->Counts();
    current += counts.current.load(std::memory_order_relaxed);
    open += counts.open.load(std::memory_order_relaxed);
  }
  labels_.lblCurrentConnections = std::to_string(current);
  labels_.lblOpenConnections = std::to_string(open);
  if (LabelsChanged) LabelsChanged(false);
}

bool Server::HandOver(int from, AcceptedConnection& waiting) {
  // The worker with the most free slots, its slot reserved before the connection leaves.
  for (;;) {
    Worker* best = nullptr;
    int most = 0;
    for (std::size_t index = 0; index < workers_.size(); ++index) {
      if (static_cast<int>(index) == from) continue;
      const int available =
          workers_[index].worker->Counts().available.load(std::memory_order_acquire);
      if (available > most) {
        most = available;
        best = workers_[index].worker.get();
      }
    }
    if (best == nullptr) return false;
    std::atomic<int>& available = best->Counts().available;
    int seen = available.load(std::memory_order_acquire);
    while (seen > 0 &&
           !available.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel)) {
    }
    if (seen <= 0) continue;  // taken meanwhile: look again
    // Moved into a shared box, for the loop's mail takes only what can be copied.
    auto box = std::make_shared<AcceptedConnection>(std::move(waiting));
    best->OwnLoop().PostFromAnyThread([best, box] { best->Adopt(std::move(*box)); });
    return true;
  }
}

void Server::SlotFreed(int from) {
  for (std::size_t index = 0; index < workers_.size(); ++index) {
    if (static_cast<int>(index) == from) continue;
    Worker* worker = workers_[index].worker.get();
    if (!worker->Counts().waiting.exchange(false, std::memory_order_acq_rel)) continue;
    worker->OwnLoop().PostFromAnyThread([worker] { worker->OfferWaiting(); });
  }
}

void Server::WantRoom(int from) {
  if (roomWanted_.exchange(true, std::memory_order_acq_rel)) return;  // asked already
  for (std::size_t index = 0; index < workers_.size(); ++index) {
    if (static_cast<int>(index) == from) continue;
    Worker* worker = workers_[index].worker.get();
    worker->OwnLoop().PostFromAnyThread([worker] { worker->MakeRoom(); });
  }
}

void Server::Stop() {
  // The other loops first: each closes its listener and its connections and writes its lines.
  for (std::size_t index = 1; index < workers_.size(); ++index) {
    WorkerLoop& each = workers_[index];
    if (!each.thread.joinable()) continue;
    Worker* worker = each.worker.get();
    EventLoop* loop = each.loop.get();
    loop->PostFromAnyThread([worker, loop] {
      worker->Listening().Close();
      worker->CloseAll();
      worker->FlushAccessLines();
      loop->Stop();
    });
  }
  EndThreads();
  if (!workers_.empty()) {
    Worker& first = *workers_[0].worker;
    first.Listening().Close();
    first.CloseAll();
    first.FlushAccessLines();
  }
  log_.Release();
  if (config_ && config_->http.AccessLog) access_.Close();
  loop_.Stop();
}

void Server::DropPaused() {
  if (!workers_.empty()) workers_[0].worker->DropPaused();
}

}  // namespace tallowmere
