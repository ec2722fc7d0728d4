#pragma once
// The server: the configuration in force, the logs, the folder cache every loop shares, and its
// workers; the start, the reload (the reload request or SIGHUP) and the stop. A reload parses the
// options once into a new configuration and swaps it whole; a bad one ends the program as a bad
// start does, or (http.dat alone) keeps the previous settings.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

/// The whole server on one loop.
class Server {
 public:
  /// A server whose one worker runs on `loop`, ending the program through `fatal`.
  Server(EventLoop& loop, FatalEnd& fatal);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The start from the options files of the working folder: loads them, opens the pool and the
  /// listener. A missing or invalid file, or a port that cannot be opened, is fatal.
  void StartFromOptions();
  /// The start serving one folder with the built-in settings; nothing is logged.
  void StartServing(const ServeSettings& settings);
  /// Reads every option again (the reload request, SIGHUP); nothing for a served folder.
  void Reload();
  /// The stop path: the listener closes, then every connection, then the logs flush.
  void Stop();
  /// After the loop has ended: frees the connections still paused.
  void DropPaused();
  /// The idle sweep of every worker and the access log's second, once a second.
  void Tick();

  /// The configuration in force.
  std::shared_ptr<const Configuration> Current() const { return config_; }
  /// Whether a load has completed once.
  bool Loaded() const noexcept { return loaded_; }
  /// The port the listener listens on (0 before the start); lets a test ask for port 0.
  int32_t ListeningPort() const;

  /// What the status view shows, and who is told when it changes (`afterLoad`: by a load).
  const StatusLabels& Labels() const noexcept { return labels_; }
  std::function<void(bool afterLoad)> LabelsChanged;

  /// Appends `text` as one line to the server log when the configuration in force logs.
  void LogLine(std::string_view text);
  ServerLog& Log() noexcept { return log_; }
  AccessLog& Access() noexcept { return access_; }
  ReferrerLog& Referrers() noexcept { return referrers_; }
  /// Standard output, where every loop writes its lines per answer.
  SharedOutput& Console() noexcept { return console_; }

 private:
  class LoadLines;
  /// The end of every load, once `next` is read: the pool, the listener, the labels; then `next`
  /// is in force. `previousPort` is where a reload goes on listening when the new port fails.
  void Apply(std::shared_ptr<Configuration> next, int32_t previousPort);
  /// Writes `text` to the server log when `config` logs.
  void LogWith(const Configuration& config, std::string_view text);

  EventLoop& loop_;
  FatalEnd& fatal_;
  ServerLog log_;
  AccessLog access_;
  ReferrerLog referrers_;
  SharedOutput console_;
  std::shared_ptr<const Configuration> config_;
  bool loaded_ = false;
  bool serving_ = false;  // a folder served with the built-in settings: nothing to reload
  StatusLabels labels_;
  // They go in the other order: the worker, then the pool (whose threads end there, so no read
  // finishes into a cache that is gone), then the folder cache.
  std::unique_ptr<FolderCache> folders_;
  std::unique_ptr<WorkerPool> readers_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace tallowmere
