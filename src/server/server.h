#pragma once
// The server: the configuration in force, the logs, the folder cache every loop shares, and its
// workers, one per event loop; the start, the reload (the reload request or SIGHUP) and the
// stop. A reload parses the options once into a new configuration and swaps it whole for every
// loop; a bad one ends the program as a bad start does, or (http.dat alone) keeps the previous
// settings. The first worker runs on the program's own loop; the others on threads of their own.

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/compression_jobs.h"
#include "platform/accepted_connection.h"
#include "platform/event_loop.h"
#include "platform/fatal_message.h"
#include "platform/folder_cache.h"
#include "platform/shared_output.h"
#include "platform/worker_pool.h"
#include "server/access_log.h"
#include "server/referrer_log.h"
#include "server/server_log.h"
#include "server/status_labels.h"
#include "site/configuration.h"
#include "site/serve_configuration.h"

namespace tallowmere {

class Worker;

/// The whole server.
class Server {
 public:
  /// A server whose first worker runs on `loop` (the program's, which also takes the signals
  /// and the window), ending the program through `fatal`.
  Server(EventLoop& loop, FatalEnd& fatal);
  /// Ends the other loops' threads when the stop path has not.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The start from the options files of the working folder: loads them, makes the workers
  /// (http.dat's workers), opens the pool and the listeners. A missing or invalid file, or a
  /// port that cannot be opened, is fatal.
  void StartFromOptions();
  /// The start serving one folder with the built-in settings; nothing is logged.
  void StartServing(const ServeSettings& settings);
  /// Reads every option again (SIGHUP, or the reload request through ReloadFrom); on the
  /// program's loop only. Nothing for a served folder.
  void Reload();
  /// The reload request from a connection on `from`: true when the reload is done on return
  /// (`from` is the program's loop), else it runs on the program's loop and `resume` is resumed
  /// on `from` once the new configuration is in force.
  bool ReloadFrom(EventLoop& from, std::coroutine_handle<> resume);
  /// The stop path: the listeners close, then every connection, then every loop's log lines are
  /// written, the other loops end, and the logs close.
  void Stop();
  /// After the program's loop has ended: frees the connections still paused on it.
  void DropPaused();
  /// The program's loop's idle sweep, the status counts of every loop, once a second.
  void Tick();

  /// The configuration in force, as the program's loop sees it.
  std::shared_ptr<const Configuration> Current() const { return config_; }
  /// The configuration in force from any loop, and the number of the load it came from.
  std::shared_ptr<const Configuration> ConfigurationNow(uint64_t& generation) const;
  /// The number of the load in force: a loop takes the configuration again when it changed.
  uint64_t ConfigurationGeneration() const noexcept {
    return generation_.load(std::memory_order_acquire);
  }
  /// Whether a load has completed once.
  bool Loaded() const noexcept { return loaded_; }
  /// The port the listeners listen on (0 before the start); lets a test ask for port 0.
  int32_t ListeningPort() const;
  /// How many loops serve (fixed at the start).
  int Loops() const noexcept { return static_cast<int>(workers_.size()); }

  /// What the status view shows, and who is told when it changes (`afterLoad`: by a load).
  const StatusLabels& Labels() const noexcept { return labels_; }
  std::function<void(bool afterLoad)> LabelsChanged;

  /// Appends `text` as one line to the server log when the configuration in force logs; on the
  /// program's loop.
  void LogLine(std::string_view text);
  /// Appends `text` as one line to the server log when `config` logs; from any loop.
  void LogLineWith(const Configuration& config, std::string_view text);
  ServerLog& Log() noexcept { return log_; }
  /// The compressed copies of files every worker shares, and the jobs that make them.
  CompressionJobs& Compressions() noexcept { return *compressions_; }
  AccessLog& Access() noexcept { return access_; }
  ReferrerLog& Referrers() noexcept { return referrers_; }
  /// Standard output, where every loop writes its lines per answer.
  SharedOutput& Console() noexcept { return console_; }
  /// Writes every loop's gathered access-log lines, then closes the access log (the end of the
  /// program, a fatal reload included).
  void CloseAccessLog();

  /// A connection the worker `from` accepted and has no slot for: reserves a slot of the worker
  /// with the most free ones and hands it over. False when no other worker has one free; from
  /// any loop.
  bool HandOver(int from, AcceptedConnection& waiting);
  /// A slot of worker `from` freed: a worker whose listener holds a connection that found no
  /// slot anywhere is told to offer it again; from any loop.
  void SlotFreed(int from);
  /// Worker `from` holds a client that found no slot anywhere: the other workers are asked to
  /// end one connection for it, by their rules; one request at a time. From any loop.
  void WantRoom(int from);
  /// Whether a request for room is open.
  bool RoomWanted() const noexcept { return roomWanted_.load(std::memory_order_acquire); }
  /// Takes the open request for room: true for the one worker that ends a connection for it.
  bool TakeRoomRequest() noexcept { return roomWanted_.exchange(false, std::memory_order_acq_rel); }

 private:
  class LoadLines;
  /// One loop beside the program's, its worker and its thread.
  struct WorkerLoop {
    std::unique_ptr<EventLoop> loop;  // null for the first worker: it runs on the program's loop
    std::unique_ptr<Worker> worker;
    std::thread thread;
  };
  /// Makes `count` workers, the first on the program's loop.
  void MakeWorkers(int count);
  /// Starts the threads of the loops beside the program's.
  void StartThreads();
  /// Runs `work` on every worker's own loop: at once for the first worker and for all before
  /// their threads start, else posted; with `wait`, returns once all ran (or a few seconds
  /// passed, should a loop be held up).
  void OnEveryWorker(const std::function<void(Worker&)>& work, bool wait);
  /// The end of every load, once `next` is read: the pool, the listeners, the labels; then
  /// `next` is in force. `previousPort` is where a reload goes on listening when the new port
  /// fails.
  void Apply(std::shared_ptr<Configuration> next, int32_t previousPort);
  /// The listeners of `config` (its port and address): the one listener of a single loop as it
  /// always was, or one socket per loop sharing the port. False with a reason when the port
  /// cannot be had.
  bool ListenAt(const Configuration& config, const std::string& address, std::string& reason);
  /// Writes `text` to the server log when `config` logs.
  void LogWith(const Configuration& config, std::string_view text);
  /// The load's line on compressed answers, when `config` makes copies: their budget.
  void LogCompression(const Configuration& config);
  /// Ends the other loops and waits for their threads.
  void EndThreads();
  /// The HTTPS listeners of a load: opened on http.dat's tls port at `address` when `config` has
  /// certificates, else closed. `previousPort` is where a reload goes on listening when the new
  /// port fails.
  void ApplySecure(Configuration& config, const std::string& address, int32_t previousPort);
  /// Every loop's HTTPS listener on `port` at `address`, as ListenAt does for the plain port:
  /// one listener of a single loop, or one socket per loop sharing the port. False with a
  /// reason when the port cannot be had.
  bool ListenSecureAt(int32_t port, const std::string& address, std::string& reason);
  /// Once a minute: loads the pairs anew when a file of theirs is no longer the one read (a
  /// renewal replaced it); new connections get the new pairs, live ones keep theirs.
  void CheckCertificates();

  EventLoop& loop_;
  FatalEnd& fatal_;
  ServerLog log_;
  AccessLog access_;
  ReferrerLog referrers_;
  SharedOutput console_;
  // The configuration in force: written on the program's loop under the lock, read there
  // without it and by the other loops under it, when the generation tells them it changed.
  mutable std::mutex configMutex_;
  std::shared_ptr<const Configuration> config_;
  std::atomic<uint64_t> generation_{0};
  bool loaded_ = false;
  bool serving_ = false;  // a folder served with the built-in settings: nothing to reload
  bool threadsStarted_ = false;
  std::atomic<bool> roomWanted_{false};  // a client found no slot on any loop
  StatusLabels labels_;
  int certificateTicks_ = 0;  // seconds since the pairs' files were last looked at
  std::vector<PairIdentity> certificateFiles_;  // their identities as last seen
  // They go as the destructor says: the pool, then the workers and their loops, then the
  // folder cache.
  std::unique_ptr<FolderCache> folders_;
  std::unique_ptr<CompressionJobs> compressions_;  // its jobs run on compressors_, which go first
  std::unique_ptr<WorkerPool> compressors_;
  std::unique_ptr<WorkerPool> readers_;
  std::vector<WorkerLoop> workers_;
};

}  // namespace tallowmere
