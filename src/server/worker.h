#pragma once
// A worker: one event loop's share of the server. It owns the loop's listener, its slots (their
// connections and transports), the caches the hot path keeps (kept files, held files, kept
// heads, the time stamp) and its gathered access-log lines; it places each accepted connection
// in one of its slots, hands it to another worker when its own are full, and runs the idle sweep
// over its connections. Everything here is its loop's own, except the few counts other loops
// read (named below as shared); what it shares beyond them goes through the server.

#include <array>
#include <atomic>
#include <coroutine>
#include <cstdint>
#include <deque>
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
#include "platform/tls_transport.h"
#include "server/access_log.h"
#include "site/resolver.h"

namespace tallowmere {

class Server;

/// What other loops read of a worker, each worker's in a cache line of its own so that one
/// loop's counting never slows another's.
struct alignas(64) WorkerCounts {
  /// Free slots of its pool not yet promised to a connection: a worker reserves one here before
  /// it places a connection, its own or one handed to it, so the pool's total is never passed.
  std::atomic<int> available{0};
  /// The last sweep's counts: connections with a request under way, and every open one.
  std::atomic<int> current{0};
  std::atomic<int> open{0};
  /// Whether its listener holds a connection that found no slot anywhere.
  std::atomic<bool> waiting{false};
};

/// One loop's worker.
class Worker final : public ConnectionHost, public Listener::Taker {
 public:
  /// The worker `index` of `count` of `server` on `loop`, whose folder reads go through
  /// `folders`. It owns the slots whose number less one leaves `index` divided by `count`, so the
  /// slots of every pool size are spread evenly and each slot number has one owner for good.
  Worker(Server& server, EventLoop& loop, FolderCache& folders, int index, int count);
  ~Worker() override;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  /// The loop it runs on.
  EventLoop& OwnLoop() noexcept { return loop_; }
  /// Its place among the workers, from 0.
  int Index() const noexcept { return index_; }
  /// The loop's listener.
  Listener& Listening() noexcept { return listener_; }
  /// The loop's HTTPS listener; its connections are served over TLS with the certificates of
  /// the configuration in force when each is accepted.
  Listener& SecureListening() noexcept { return secureListener_; }
  /// Makes its slots up to `count` (1 to kMaxSlot) ready; slots above it finish what they carry
  /// and take no new connections. Slots are never taken away. On its own loop.
  void SetPool(int16_t count);
  /// The idle sweep, once a second on its own loop: ends connections past their deadlines,
  /// counts the rest for the status view, gives back what the caches hold idle, and writes the
  /// second's access-log lines.
  void Tick();
  /// The stop path: every connection closes at once.
  void CloseAll();
  /// Frees the frames of connections still paused; only once the loop no longer runs.
  void DropPaused() { roots_.DestroyAll(); }
  /// Writes the gathered access-log lines now (a reload's reopening, the stop).
  void FlushAccessLines() { accessLines_.Flush(); }

  /// Takes a connection another worker accepted and reserved one of this worker's slots for;
  /// on its own loop.
  void Adopt(AcceptedConnection connection);
  /// Offers the waiting connections (of both listeners) again: a slot may have freed.
  void OfferWaiting() {
    listener_.OfferAgainSoon();
    secureListener_.OfferAgainSoon();
  }
  /// Another loop's client found no slot anywhere: when the rules find one of this worker's
  /// connections to end for it (a request trickling in too slowly, the kept connection idle
  /// longest) and the request for room is still open, that one ends and its slot goes to it.
  void MakeRoom();

  /// What other loops read of it.
  WorkerCounts& Counts() noexcept { return counts_; }

  // ConnectionHost
  std::shared_ptr<const Configuration> CurrentConfiguration() const override;
  SiteCaches& Caches() override { return caches_; }
  FolderCache& Folders() override { return folders_; }
  EventLoop& Loop() override { return loop_; }
  CompressionJobs* Compressions() override;
  bool Reload(std::coroutine_handle<> resume) override;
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
  /// One slot: its transports and its connection, made on first use and kept for the next; the
  /// connection runs over the one its client came by.
  struct SlotParts {
    std::unique_ptr<TcpTransport> transport;
    std::unique_ptr<TlsTransport> tls;  // made once the slot takes its first HTTPS client
    std::unique_ptr<Connection> connection;
  };
  /// Takes the HTTPS listener's connections for the worker, marked so that any loop they are
  /// handed to serves them over TLS.
  struct SecureTaker final : Listener::Taker {
    explicit SecureTaker(Worker& worker) : worker(worker) {}
    void Offered(AcceptedConnection& waiting) override {
      waiting.MarkSecure();
      worker.Offered(waiting);
    }
    void ListenerFailed(std::string_view reason) override { worker.SecureListenerFailed(reason); }
    Worker& worker;
  };
  /// Hands `connection` to the transport of slot `slot` it needs (TLS when it came to the HTTPS
  /// port); that transport.
  Transport& AttachTo(int16_t slot, AcceptedConnection&& connection);
  /// The server log's line for a handshake that failed on slot `slot`.
  void LogHandshakeFailure(int16_t slot, std::string_view reason);
  /// The HTTPS listener failed: it listens again, as the plain one does.
  void SecureListenerFailed(std::string_view reason);
  /// Whether slot number `slot` is this worker's.
  bool Owns(int16_t slot) const noexcept { return (slot - 1) % count_ == index_; }
  /// Its slots of the pool that are free now.
  int FreeInPool() const;
  /// Starts `connection` in the free slot `slot` of its own (reserved already).
  void Place(int16_t slot, AcceptedConnection connection);
  /// A free slot of its pool, round the pool from the last one taken; 0 when none is free.
  int16_t NextFreeSlot();
  /// What the rules see of its slots up to `count`.
  std::vector<struct SlotView> Views(int16_t count) const;
  /// The Combined time stamp of this second, made once a second rather than per line.
  std::string_view StampNow();
  /// Takes the configuration in force when it changed since the last look.
  void RefreshConfiguration() const;

  Server& server_;
  EventLoop& loop_;
  FolderCache& folders_;
  const int index_;
  const int count_;
  Listener listener_;
  SecureTaker secureTaker_{*this};
  Listener secureListener_;
  SiteCaches caches_;
  AccessLines accessLines_;
  std::array<SlotParts, kMaxSlot + 1> slots_;
  int16_t pool_ = 0;
  int16_t nextSlot_ = 1;
  int freeCounted_ = 0;  // free slots of the pool as last added to counts_.available
  int ending_ = 0;  // connections told to end for a waiting client whose coroutines have not yet
  std::deque<AcceptedConnection> handed_;  // handed over while a shrinking pool had no slot
  uint64_t idleTickets_ = 0;
  int64_t stampSecond_ = -1;
  std::string stamp_;
  // The console's line, its buffer kept, and its time of day, made once a second.
  std::string consoleLine_;
  int64_t consoleSecond_ = -1;
  LocalTimeParts consoleTime_;
  // The Date line, made once a second rather than per answer: "Date: ", the date, CR LF.
  int64_t dateSecond_ = -1;
  char dateLine_[kDateLineLength] = {};
  // The configuration in force as this loop last saw it, held through a pin of the loop's own,
  // so the requests of this loop count their users on a line no other loop writes.
  mutable std::shared_ptr<const Configuration> config_;
  mutable uint64_t configGeneration_ = 0;
  WorkerCounts counts_;
  TaskRoots roots_;  // last: the frames go before the parts they name
};

}  // namespace tallowmere
