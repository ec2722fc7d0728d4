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

Worker::Worker(Server& server, EventLoop& loop, FolderCache& folders)
    : server_(server), loop_(loop), folders_(folders), listener_(loop, *this) {}

Worker::~Worker() { CloseAll(); }

void Worker::SetPool(int16_t count) {
  pool_ = count;
  for (int16_t slot = 1; slot <= count; ++slot) {
    SlotParts& parts = slots_[static_cast<std::size_t>(slot)];
    if (parts.connection) continue;  // a slot that exists keeps its connection
    parts.transport = std::make_unique<TcpTransport>(loop_);
    parts.connection = std::make_unique<Connection>(slot, *this, *parts.transport);
  }
  if (nextSlot_ < 1 || nextSlot_ > pool_) nextSlot_ = 1;
  // A pool that grows places the connection waiting for a slot at once.
  listener_.OfferAgainSoon();
}

std::vector<SlotView> Worker::Views(int16_t count) const {
  std::vector<SlotView> views;
  views.reserve(static_cast<std::size_t>(count));
  for (int16_t slot = 1; slot <= count; ++slot) {
    const Connection* connection = slots_[static_cast<std::size_t>(slot)].connection.get();
    if (!connection) continue;
    views.push_back(SlotView{slot, ViewOf(connection->CurrentStage()), connection->RequestSinceMs(),
                             connection->RequestBytes(), connection->IdleTicket(),
                             connection->IdleSinceMs(), connection->KeepAliveSeconds(),
                             connection->LastLifeMs()});
  }
  return views;
}

void Worker::Offered(AcceptedConnection& waiting) {
  if (pool_ < 1) return;  // no pool: the connection waits in the backlog
  int16_t chosen = 0;
  for (int16_t step = 0; step < pool_; ++step) {
    const auto slot = static_cast<int16_t>((nextSlot_ - 1 + step) % pool_ + 1);
    const Connection* connection = slots_[static_cast<std::size_t>(slot)].connection.get();
    if (connection && connection->CurrentStage() == Connection::Stage::Free) {
      chosen = slot;
      break;
    }
  }
  if (chosen == 0) {
    // Every slot busy. One told to end for an earlier offer frees soon; else a request trickling
    // in too slowly makes room, else the kept connection idle longest. The connection waits, and
    // is offered again when a slot frees, a kept connection goes idle, or the sweep runs.
    if (ending_ > 0) return;
    const std::vector<SlotView> views = Views(pool_);
    int16_t closing = SlowestRequest(views, SteadyMilliseconds());
    if (closing == 0) closing = LongestIdle(views);
    if (closing == 0) return;
    ++ending_;
    slots_[static_cast<std::size_t>(closing)].connection->End();
    return;
  }
  nextSlot_ = static_cast<int16_t>(nextSlot_ + 1);
  if (nextSlot_ > pool_) nextSlot_ = 1;

  SlotParts& parts = slots_[static_cast<std::size_t>(chosen)];
  parts.transport->Attach(std::move(waiting));
  // The line is built only when it will be written: the peer's address costs a formatting.
  const std::shared_ptr<const Configuration> config = server_.Current();
  if (config && config->logToFile) {
    server_.LogLine("Incomming request from " + parts.transport->PeerAddress() + " on socket" +
                    " " + std::to_string(chosen));
  }
  roots_.Spawn(parts.connection->Run(SteadyMilliseconds()));
}

void Worker::ListenerFailed(std::string_view /*reason*/) {
  server_.LogLine("Incomming Socket Error; Rebooting Socket");
  listener_.Close();
  std::string reason;
  if (!listener_.Listen(reason)) {
    // Nothing more can be done from here; the log says the listener is down.
    const std::shared_ptr<const Configuration> config = server_.Current();
    server_.LogLine("Could not listen on port " + std::to_string(config ? config->port : 0));
  }
}

void Worker::WentIdle(Connection& /*connection*/) {
  // A client waiting for a slot takes this one now rather than when the keepalive runs out.
  listener_.OfferAgainSoon();
}

void Worker::Finished(Connection& connection) {
  (void)connection;  // its slot is free from now on; the rules read its stage
  if (ending_ > 0) --ending_;
  listener_.OfferAgainSoon();
}

void Worker::Tick() {
  const int64_t now = SteadyMilliseconds();
  int current = 0;
  int open = 0;
  // Slots above a pool that a reload made smaller take no new connections, but the ones they
  // still carry are timed like any other, so none is held for ever; only the pool is counted.
  for (int16_t slot = 1; slot <= kMaxSlot; ++slot) {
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
  current_ = current;
  open_ = open;
  // Files nobody asked for lately give their descriptors back.
  caches_.files.open.CloseIdle(now);
  // A client waiting for a slot may find one now that the rules could not give it before: a
  // trickling request has passed its grace.
  listener_.OfferAgainSoon();
}

void Worker::CloseAll() {
  listener_.Close();
  for (SlotParts& parts : slots_) {
    if (parts.transport) parts.transport->Abort();
  }
}

std::shared_ptr<const Configuration> Worker::CurrentConfiguration() const { return server_.Current(); }

void Worker::Reload() { server_.Reload(); }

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
  AccessLog& access = server_.Access();
  if (!access.Taking()) return;
  const AccessLogEntry entry{peer, StampNow(), request.line, status, bytes, request.referer,
                             request.userAgent};
  access.AppendWith([&entry](std::string& buffer) { AppendAccessLogLine(buffer, entry); });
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
