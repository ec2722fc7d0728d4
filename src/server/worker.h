#pragma once
// A worker: one event loop's share of the server. It owns the loop's listener, its slots (their
// connections and transports) and the caches the hot path keeps (kept files, kept heads, the
// time stamp), places each accepted connection in a slot, and runs the idle sweep over its
// connections. Everything here is its loop's own; what it shares goes through the server.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/connection.h"
#include "connection/connection_host.h"
#include "http/http_date.h"
#include "platform/event_loop.h"
#include "platform/folder_cache.h"
#include "platform/listener.h"
#include "platform/local_clock.h"
#include "platform/task.h"
#include "platform/tcp_transport.h"
#include "site/resolver.h"

namespace tallowmere {

class Server;

/// One loop's worker.
class Worker final : public ConnectionHost, public Listener::Taker {
 public:
  /// The worker of `server` on `loop`, whose folder reads go through `folders`.
  Worker(Server& server, EventLoop& loop, FolderCache& folders);
  ~Worker() override;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  /// The loop's listener.
  Listener& Listening() noexcept { return listener_; }
  /// Makes the slots up to `count` (1 to kMaxSlot) ready; slots above it finish what they carry
  /// and take nothing new. Slots are never taken away.
  void SetPool(int16_t count);
  /// The idle sweep, once a second: ends connections past their deadlines, counts the rest for
  /// the status view, and gives back what the caches hold idle.
  void Tick();
  /// The stop path: every connection closes at once.
  void CloseAll();
  /// Frees the frames of connections still paused; only once the loop no longer runs.
  void DropPaused() { roots_.DestroyAll(); }

  /// The counts of the last sweep: connections with a request under way, and every open one.
  int Current() const noexcept { return current_; }
  int Open() const noexcept { return open_; }

  // ConnectionHost
  std::shared_ptr<const Configuration> CurrentConfiguration() const override;
  SiteCaches& Caches() override { return caches_; }
  FolderCache& Folders() override { return folders_; }
  EventLoop& Loop() override { return loop_; }
  void Reload() override;
  bool AccessLogOn() const override;
  void LogAnswer(std::string_view peer, const RequestHead& request, int status,
                 int64_t bytes) override;
  void LogToConsole(std::string_view peer, const RequestHead& request, int status,
                    int64_t bytes) override;
  std::string_view DateLine() override;
  void ReferrerStamp(std::string& date, std::string& time) override;
  void LogReferrer(std::string_view line) override;
  uint64_t NextIdleTicket() override { return ++idleTickets_; }
  void WentIdle(Connection& connection) override;
  void Finished(Connection& connection) override;

  // Listener::Taker
  void Offered(AcceptedConnection& waiting) override;
  void ListenerFailed(std::string_view reason) override;

 private:
  /// One slot: its transport and its connection, made on first use and kept for the next.
  struct SlotParts {
    std::unique_ptr<TcpTransport> transport;
    std::unique_ptr<Connection> connection;
  };
  /// What the rules see of the slots 1 to `count`.
  std::vector<struct SlotView> Views(int16_t count) const;
  /// The Combined time stamp of this second, made once a second rather than per line.
  std::string_view StampNow();

  Server& server_;
  EventLoop& loop_;
  FolderCache& folders_;
  Listener listener_;
  SiteCaches caches_;
  std::array<SlotParts, kMaxSlot + 1> slots_;
  int16_t pool_ = 0;
  int16_t nextSlot_ = 1;
  int ending_ = 0;  // connections told to end for a waiting client whose coroutines have not yet
  uint64_t idleTickets_ = 0;
  int current_ = 0;
  int open_ = 0;
  int64_t stampSecond_ = -1;
  std::string stamp_;
  // The console's line, its buffer kept, and its time of day, made once a second.
  std::string consoleLine_;
  int64_t consoleSecond_ = -1;
  LocalTimeParts consoleTime_;
  // The Date line, made once a second rather than per answer: "Date: ", the date, CR LF.
  int64_t dateSecond_ = -1;
  char dateLine_[kDateLineLength] = {};
  TaskRoots roots_;  // last: the frames go before the parts they name
};

}  // namespace tallowmere
