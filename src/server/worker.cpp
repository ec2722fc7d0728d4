#include "server/worker.h"

#include <cstring>
#include <utility>

#include "http/access_log_line.h"
#include "http/console_line.h"
#include "platform/local_clock.h"
#include "server/server.h"
#include "server/slot_rules.h"

namespace tallowmere {

namespace {

/// The rules' view of a connection's stage.
SlotView::Stage ViewOf(Connection::Stage stage) noexcept {
  switch (stage) {
    case Connection::Stage::Free:
      return SlotView::Stage::Free;
    case Connection::Stage::Reading:
      return SlotView::Stage::Reading;
    case Connection::Stage::Answering:
      return SlotView::Stage::Answering;
    case Connection::Stage::Idle:
      return SlotView::Stage::Idle;
    case Connection::Stage::Ending:
      return SlotView::Stage::Ending;
  }
  return SlotView::Stage::Free;
}

}  // namespace

Worker::Worker(Server& server, EventLoop& loop, FolderCache& folders, int index, int count)
    : server_(server),
      loop_(loop),
      folders_(folders),
      index_(index),
      count_(count < 1 ? 1 : count),
      listener_(loop, *this),
      secureListener_(loop, secureTaker_),
      accessLines_(server.Access()) {
  nextSlot_ = static_cast<int16_t>(index_ + 1);
}

Worker::~Worker() { CloseAll(); }

int Worker::FreeInPool() const {
  int free = 0;
  for (int16_t slot = static_cast<int16_t>(index_ + 1); slot <= pool_;
       slot = static_cast<int16_t>(slot + count_)) {
    const Connection* connection = slots_[static_cast<std::size_t>(slot)].connection.get();
    if (connection && connection->CurrentStage() == Connection::Stage::Free) ++free;
  }
  return free;
}

void Worker::SetPool(int16_t count) {
  pool_ = count;
  for (int16_t slot = static_cast<int16_t>(index_ + 1); slot <= count;
       slot = static_cast<int16_t>(slot + count_)) {
    SlotParts& parts = slots_[static_cast<std::size_t>(slot)];
    if (parts.connection) continue;  // a slot that exists keeps its connection
    parts.transport = std::make_unique<TcpTransport>(loop_);
    parts.connection = std::make_unique<Connection>(slot, *this, *parts.transport);
  }
  if (nextSlot_ < 1 || nextSlot_ > pool_ || !Owns(nextSlot_))
    nextSlot_ = static_cast<int16_t>(index_ + 1);
  // Connections handed over meanwhile, or reserved by other loops, keep their slots: only the
  // change of the pool's free slots is counted.
  const int free = FreeInPool();
  counts_.available.fetch_add(free - freeCounted_, std::memory_order_acq_rel);
  freeCounted_ = free;
  while (!handed_.empty()) {
    const int16_t slot = NextFreeSlot();
    if (slot == 0) break;
    --freeCounted_;
    AcceptedConnection connection = std::move(handed_.front());
    handed_.pop_front();
    Place(slot, std::move(connection));
  }
  // A pool that grows places the connection waiting for a slot at once.
  OfferWaiting();
}

std::vector<SlotView> Worker::Views(int16_t count) const {
  std::vector<SlotView> views;
  views.reserve(static_cast<std::size_t>(count / count_ + 1));
  for (int16_t slot = static_cast<int16_t>(index_ + 1); slot <= count;
       slot = static_cast<int16_t>(slot + count_)) {
    const Connection* connection = slots_[static_cast<std::size_t>(slot)].connection.get();
    if (!connection) continue;
    views.push_back(SlotView{slot, ViewOf(connection->CurrentStage()), connection->RequestSinceMs(),
                             connection->RequestBytes(), connection->IdleTicket(),
                             connection->IdleSinceMs(), connection->KeepAliveSeconds(),
                             connection->LastLifeMs()});
  }
  return views;
}

int16_t Worker::NextFreeSlot() {
  if (pool_ < 1) return 0;
  // The slots of the pool that are this worker's, in turn from the one after the last taken.
  const int owned = (pool_ - 1 - index_) / count_ + 1;
  if (pool_ < index_ + 1) return 0;
  const int start = (nextSlot_ - 1 - index_) / count_;
  for (int step = 0; step < owned; ++step) {
    const auto slot = static_cast<int16_t>(((start + step) % owned) * count_ + index_ + 1);
    const Connection* connection = slots_[static_cast<std::size_t>(slot)].connection.get();
    if (connection && connection->CurrentStage() == Connection::Stage::Free) {
      const int following = ((start + step + 1) % owned) * count_ + index_ + 1;
      nextSlot_ = static_cast<int16_t>(following);
      return slot;
    }
  }
  return 0;
}

void Worker::Offered(AcceptedConnection& waiting) {
  // A slot of its own, reserved first so a connection handed over meanwhile cannot take it.
  int available = counts_.available.load(std::memory_order_acquire);
  while (available > 0 && !counts_.available.compare_exchange_weak(
                              available, available - 1, std::memory_order_acq_rel)) {
  }
  if (available > 0) {
    const int16_t slot = NextFreeSlot();
    if (slot != 0) {
      --freeCounted_;
      // A client that waited found its slot: the room it asked the other loops for is not needed.
      if (counts_.waiting.exchange(false, std::memory_order_acq_rel)) (void)server_.TakeRoomRequest();
      Place(slot, std::move(waiting));
      return;
    }
    // Not reachable while the counts are kept right; give the reservation back and wait.
    counts_.available.fetch_add(1, std::memory_order_acq_rel);
  }
  // Every slot of its own busy. One told to end for an earlier offer frees soon; else a request
  // trickling in too slowly makes room, else the kept connection idle longest. The connection
  // waits, and is offered again when a slot frees, a kept connection goes idle, or the sweep
  // runs.
  if (ending_ > 0) return;
  const std::vector<SlotView> views = Views(pool_);
  int16_t closing = SlowestRequest(views, SteadyMilliseconds());
  if (closing == 0) closing = LongestIdle(views);
  if (closing != 0) {
    ++ending_;
    slots_[static_cast<std::size_t>(closing)].connection->End();
    return;
  }
  // Else the loop with the most free slots takes it; else it waits here, and the other loops
  // are asked to make room by their own rules.
  if (count_ > 1 && server_.HandOver(index_, waiting)) {
    if (counts_.waiting.exchange(false, std::memory_order_acq_rel)) (void)server_.TakeRoomRequest();
    return;
  }
  counts_.waiting.store(true, std::memory_order_relaxed);
  if (count_ > 1) server_.WantRoom(index_);
}

void Worker::MakeRoom() {
  if (!server_.RoomWanted()) return;
  const std::vector<SlotView> views = Views(pool_);
  int16_t closing = SlowestRequest(views, SteadyMilliseconds());
  if (closing == 0) closing = LongestIdle(views);
  if (closing == 0 || !server_.TakeRoomRequest()) return;
  slots_[static_cast<std::size_t>(closing)].connection->End();
}

void Worker::Adopt(AcceptedConnection connection) {
  const int16_t slot = NextFreeSlot();
  if (slot == 0) {
    // Its pool shrank after the slot was reserved: the connection takes the next slot to free.
    handed_.push_back(std::move(connection));
    return;
  }
  --freeCounted_;
  Place(slot, std::move(connection));
}

void Worker::Place(int16_t slot, AcceptedConnection connection) {
  SlotParts& parts = slots_[static_cast<std::size_t>(slot)];
  Transport& transport = AttachTo(slot, std::move(connection));
  // The line is built only when it will be written: the peer's address costs a formatting.
  const std::shared_ptr<const Configuration> config = CurrentConfiguration();
  if (config && config->logToFile) {
    server_.LogLineWith(*config, "Incomming request from " + transport.PeerAddress() +
                                     " on socket" + " " + std::to_string(slot));
  }
  roots_.Spawn(parts.connection->Run(SteadyMilliseconds()));
}

void Worker::ListenerFailed(std::string_view /*reason*/) {
  const std::shared_ptr<const Configuration> config = CurrentConfiguration();
  if (config) server_.LogLineWith(*config, "Incomming Socket Error; Rebooting Socket");
  listener_.Close();
  std::string reason;
  if (!listener_.Listen(reason)) {
    // Nothing more can be done from here; the log says the listener is down.
    if (config) server_.LogLineWith(*config, "Could not listen on port " + std::to_string(config->port));
  }
}

void Worker::WentIdle(Connection& /*connection*/) {
  // A client waiting for a slot takes this one now rather than when the keepalive runs out,
  // whichever loop it waits on.
  OfferWaiting();
  if (count_ > 1 && server_.RoomWanted()) loop_.Post([this] { MakeRoom(); });
}

void Worker::Finished(Connection& connection) {
  if (ending_ > 0) --ending_;
  const int16_t slot = connection.Slot();
  if (slot <= pool_) {
    if (!handed_.empty()) {
      // A connection handed over while the pool had shrunk has waited for this slot.
      // It starts once this connection's coroutine has ended, in whichever slot is free then:
      // the reservation it came with holds one for it.
      auto next = std::make_shared<AcceptedConnection>(std::move(handed_.front()));
      handed_.pop_front();
      ++freeCounted_;  // free until it is taken; not offered to anyone else meanwhile
      loop_.Post([this, next] { Adopt(std::move(*next)); });
      return;
    }
    ++freeCounted_;
    counts_.available.fetch_add(1, std::memory_order_acq_rel);
  }
  OfferWaiting();
  // A loop whose clients found no slot anywhere may hand one over to this loop now.
  if (count_ > 1) server_.SlotFreed(index_);
}

void Worker::Tick() {
  const int64_t now = SteadyMilliseconds();
  int current = 0;
  int open = 0;
  // Slots above a pool that a reload made smaller take no new connections, but the ones they
  // still carry are timed like any other, so none is held for ever; only the pool is counted.
  for (int16_t slot = static_cast<int16_t>(index_ + 1); slot <= kMaxSlot;
       slot = static_cast<int16_t>(slot + count_)) {
    Connection* connection = slots_[static_cast<std::size_t>(slot)].connection.get();
    if (!connection) break;  // slots are made in order
    if (connection->CurrentStage() == Connection::Stage::Free) continue;
    connection->NoteProgress(now);
    const SlotView view{slot, ViewOf(connection->CurrentStage()), connection->RequestSinceMs(),
                        connection->RequestBytes(), connection->IdleTicket(),
                        connection->IdleSinceMs(), connection->KeepAliveSeconds(),
                        connection->LastLifeMs()};
    if (slot <= pool_ && view.stage != SlotView::Stage::Ending) {
      ++open;
      if (view.stage != SlotView::Stage::Idle) ++current;
    }
    if (PastDeadline(view, now)) connection->End();
  }
  counts_.current.store(current, std::memory_order_relaxed);
  counts_.open.store(open, std::memory_order_relaxed);
  // Files nobody asked for lately give their descriptors back.
  caches_.files.open.CloseIdle(now);
  // The second's access-log lines reach the file in one write.
  accessLines_.Flush();
  // A loop that answers nothing after a reload would otherwise pin the configuration before it
  // (its tables and the site folders it holds open) until its next request.
  (void)CurrentConfiguration();
  // A client waiting for a slot may find one now that the rules could not give it before: a
  // trickling request has passed its grace.
  OfferWaiting();
}

void Worker::CloseAll() {
  listener_.Close();
  secureListener_.Close();
  for (SlotParts& parts : slots_) {
    if (parts.transport) parts.transport->Abort();
    if (parts.tls) parts.tls->Abort();
  }
}

Transport& Worker::AttachTo(int16_t slot, AcceptedConnection&& connection) {
  SlotParts& parts = slots_[static_cast<std::size_t>(slot)];
  if (!connection.Secure()) {
    parts.connection->Use(*parts.transport);
    parts.transport->Attach(std::move(connection));
    return *parts.transport;
  }
  if (!parts.tls) {
    parts.tls = std::make_unique<TlsTransport>(loop_);
    parts.tls->SetFailureLog(
        [this, slot](std::string_view reason) { LogHandshakeFailure(slot, reason); });
  }
  // The connection keeps the certificates in force now for its whole life, whatever a reload
  // or a renewal loads meanwhile.
  const std::shared_ptr<const Configuration> config = CurrentConfiguration();
  parts.connection->Use(*parts.tls);
  parts.tls->Attach(std::move(connection), config ? config->certificates : nullptr);
  return *parts.tls;
}

void Worker::LogHandshakeFailure(int16_t slot, std::string_view reason) {
  const std::shared_ptr<const Configuration> config = CurrentConfiguration();
  if (!config || !config->logToFile) return;
  const std::unique_ptr<TlsTransport>& tls = slots_[static_cast<std::size_t>(slot)].tls;
  server_.LogLineWith(*config, "TLS handshake from " +
                                   (tls ? tls->PeerAddress() : std::string("?")) + " on socket " +
                                   std::to_string(slot) + " failed: " + std::string(reason));
}

void Worker::SecureListenerFailed(std::string_view /*reason*/) {
  const std::shared_ptr<const Configuration> config = CurrentConfiguration();
  if (config) server_.LogLineWith(*config, "Incomming TLS Socket Error; Rebooting Socket");
  secureListener_.Close();
  std::string reason;
  if (!secureListener_.Listen(reason)) {
    // Nothing more can be done from here; the log says the listener is down.
    if (config) {
      server_.LogLineWith(*config, "Could not listen on port " + std::to_string(config->http.TlsPort));
    }
  }
}

std::shared_ptr<const Configuration> Worker::CurrentConfiguration() const {
  if (server_.ConfigurationGeneration() != configGeneration_) RefreshConfiguration();
  return config_;
}

void Worker::RefreshConfiguration() const {
  uint64_t generation = 0;
  std::shared_ptr<const Configuration> current = server_.ConfigurationNow(generation);
  // The pin is this loop's own: copies of config_ count on its control block, not on the one
  // every loop shares.
  auto pin = std::make_shared<std::shared_ptr<const Configuration>>(std::move(current));
  const Configuration* config = pin->get();
  config_ = std::shared_ptr<const Configuration>(std::move(pin), config);
  configGeneration_ = generation;
}

bool Worker::Reload(std::coroutine_handle<> resume) { return server_.ReloadFrom(loop_, resume); }

bool Worker::AccessLogOn() const { return server_.Access().Taking(); }

std::string_view Worker::StampNow() {
  const int64_t now = NowUnixSeconds();
  if (now != stampSecond_) {
    const LocalTimeParts parts = LocalPartsAt(now);
    stamp_ = CombinedTimeStamp(CivilTime{parts.year, parts.month, parts.day, parts.hour,
                                         parts.minute, parts.second, parts.utcOffsetSeconds});
    stampSecond_ = now;
  }
  return stamp_;
}

void Worker::LogAnswer(std::string_view peer, const RequestHead& request, int status,
                       int64_t bytes) {
  if (!server_.Access().Taking()) return;
  const AccessLogEntry entry{peer, StampNow(), request.line, status, bytes, request.referer,
                             request.userAgent};
  accessLines_.AppendWith([&entry](std::string& buffer) { AppendAccessLogLine(buffer, entry); });
}

void Worker::LogToConsole(std::string_view peer, const RequestHead& request, int status,
                          int64_t bytes) {
  SharedOutput& console = server_.Console();
  consoleLine_.clear();
  if (console.Terminal()) {
    // A person reads it: the time, the status, the method, the target, the bytes.
    const int64_t now = NowUnixSeconds();
    if (now != consoleSecond_) {
      consoleTime_ = LocalPartsAt(now);
      consoleSecond_ = now;
    }
    const std::string_view line = request.line;
    const std::size_t blank = line.find(' ');
    const std::string_view method = line.substr(0, blank);
    const ConsoleLineEntry entry{consoleTime_.hour, consoleTime_.minute, consoleTime_.second,
                                 status, method, request.target, bytes};
    AppendConsoleLine(consoleLine_, entry);
  } else {
    // A program reads it, as it would the access log.
    const AccessLogEntry entry{peer, StampNow(), request.line, status, bytes, request.referer,
                               request.userAgent};
    AppendAccessLogLine(consoleLine_, entry);
  }
  consoleLine_ += '\n';
  console.WriteLine(consoleLine_);
}

std::string_view Worker::DateLine() {
  const int64_t now = NowUnixSeconds();
  if (now != dateSecond_) {
    char date[kHttpDateLength];
    WriteHttpDate(now, date);
    std::memcpy(dateLine_, "Date: ", 6);
    std::memcpy(dateLine_ + 6, date, kHttpDateLength);
    std::memcpy(dateLine_ + 6 + kHttpDateLength, "\r\n", 2);
    dateSecond_ = now;
  }
  return std::string_view(dateLine_, sizeof dateLine_);
}

void Worker::ReferrerStamp(std::string& date, std::string& time) {
  LocalDateTime now = NowLocal();
  date = std::move(now.date);
  time = std::move(now.time);
}

void Worker::LogReferrer(std::string_view line) { server_.Referrers().Write(line); }

}  // namespace tallowmere

namespace tallowmere {

CompressionJobs* Worker::Compressions() { return &server_.Compressions(); }

}  // namespace tallowmere
