#include "connections/slot_events.h"

#include <string>

#include "platform/local_clock.h"
#include "platform/open_file_cache.h"
#include "server/load_defaults.h"

namespace tallowmere {

namespace {

bool ValidSlot(int16_t Index) { return Index >= 1 && Index <= SocketControl::kMaxSlot; }

/// A request text's buffer worth keeping for the slot's next one; a larger one is given back.
constexpr std::size_t kRequestKeepBytes = 32 * 1024;

/// The fields of one request and its answer back to their start, for a new connection or the
/// next request of a kept one. Request is left to the caller: a kept connection may hold the
/// start of its next request there.
void ResetRequest(ConnectionSlot& slot) {
  slot.FilePath.clear();
  slot.FilePos = 1;
  slot.Phase = kPhaseNone;
  slot.CloseWhenSent = kFalse;
  slot.FindHandle = 0;
  slot.SendOk = kFalse;
  slot.RequestSeconds = kRequestSeconds;
  slot.Persistent = false;
  slot.Http11 = false;
  slot.KeepOpen = false;
  slot.Chunked = false;
  slot.AnswerDone = false;
  ++slot.Connection;  // FindData stays as it was
}

/// Slot `Index`'s kept answer has left whole: the connection waits for its next request, which
/// may have arrived already, for `keepalive` seconds when idle.
void ReadNextRequest(Server& server, int16_t Index) {
  const int32_t keepAlive = server.Http.KeepAliveSeconds;
  // A reload switched persistent connections off meanwhile.
  if (keepAlive <= 0) {
    server.www.Close(Index);
    return;
  }
  ConnectionSlot& slot = server.Slots[Index];
  ResetRequest(slot);
  // The sweep closes on the tick that finds 1, so one more keeps the connection at least
  // `keepalive` seconds.
  slot.IdleSeconds = static_cast<int16_t>(keepAlive + 1);
  const bool held = !slot.Request.empty();
  slot.IdleSince = held ? 0 : ++server.IdleTicket;
  slot.RequestSince = SteadyMilliseconds();  // a request held already began with this answer's end
  server.www.ResumeInput(Index, held);
}

}  // namespace

void ResetSlot(ConnectionSlot& slot) {
  ResetRequest(slot);
  slot.Request.clear();
  if (slot.Request.capacity() > kRequestKeepBytes) std::string().swap(slot.Request);
  slot.RequestScanned = 0;
  slot.RequestSince = SteadyMilliseconds();
  slot.IdleSeconds = kIdleSeconds;
  slot.Requests = 0;
  slot.IdleSince = 0;
  slot.Peer.clear();
  slot.Status = 0;
  slot.BodyBytes = 0;
}

void sckListener_ConnectionRequest(Server& server, int32_t requestID) {
  const int16_t count = server.SocketCount;
  if (count < 1) return;  // no pool: the connection waits in the backlog
  // A reload may have lowered the pool below where the search was to begin.
  if (server.NextSlot < 1 || server.NextSlot > count) server.NextSlot = 1;
  int16_t chosen = 0;
  for (int16_t step = 0; step < count; ++step) {
    const int16_t i = static_cast<int16_t>((server.NextSlot - 1 + step) % count + 1);
    if (server.www.Exists(i) && server.www.State(i) == sckClosed) {
      chosen = i;
      break;
    }
  }
  // Every slot busy: a request trickling in too slowly makes room, else an idle kept connection;
  // else the connection waits, and the control offers it again once a slot frees, a kept
  // connection goes idle, or the sweep runs.
  if (chosen == 0) chosen = CloseSlowestRequest(server);
  if (chosen == 0) chosen = CloseLongestIdle(server);
  if (chosen == 0) return;

  server.NextSlot = static_cast<int16_t>(server.NextSlot + 1);
  if (server.NextSlot > count) server.NextSlot = 1;

  server.www.Accept(chosen, requestID);
  // The line is built only when it will be written: the peer's address costs a formatting.
  if (server.LogToFile == kTrue)
    xOut(server, "Incomming request from " + server.www.RemoteHostIP(chosen) + " on socket" + " " +
                     std::to_string(chosen));
  ResetSlot(server.Slots[chosen]);
}

void sckListener_Error(Server& server) {
  xOut(server, "Incomming Socket Error; Rebooting Socket");
  server.www.ListenerClose();
  std::string reason;
  if (!server.www.ListenerListen(reason)) {
    // Nothing more can be done from here; the log says the listener is down.
    xOut(server, "Could not listen on port " + std::to_string(server.ListenPort));
  }
}

void www_Close(Server& server, int16_t Index) {
  if (!ValidSlot(Index)) return;
  // Nothing is owed to a peer that left before its answer began; a peer that ends its side
  // during the answer stays connected, keeps its countdown and gets all of its answer.
  if (server.www.State(Index) == sckConnected) return;
  server.Slots[Index].IdleSeconds = -1;
  server.www.Close(Index);
}

void www_Error(Server& server, int16_t Index) {
  if (!ValidSlot(Index)) return;
  xOut(server, "Error On Socket: " + std::to_string(Index));
  server.www.Close(Index);
}

void www_SendProgress(Server& server, int16_t Index) {
  if (!ValidSlot(Index)) return;
  server.Slots[Index].IdleSeconds = kIdleSeconds;
}

void www_SendComplete(Server& server, int16_t Index) {
  if (!ValidSlot(Index)) return;
  ConnectionSlot& slot = server.Slots[Index];
  slot.IdleSeconds = kIdleSeconds;
  if (slot.CloseWhenSent == kTrue) {
    server.www.Close(Index);
  } else if (slot.AnswerDone && server.www.State(Index) == sckConnected) {
    ReadNextRequest(server, Index);
  }
}

bool www_SendData(Server& server, int16_t Index, std::string_view Data) {
  if (server.www.State(Index) == sckConnected) {
    server.www.SendData(Index, Data);
    return true;
  }
  server.www.Close(Index);
  return false;
}

bool www_SendBody(Server& server, int16_t Index, const FileBody& body, int64_t offset,
                  int64_t length) {
  if (server.www.State(Index) == sckConnected) {
    if (body.Kept()) {
      server.www.SendData(Index, body.KeptRange(offset, length));
    } else {
      server.www.SendFile(Index, body.File(), offset, length);
    }
    return true;
  }
  server.www.Close(Index);
  return false;
}

void BeginAnswer(Server& server, int16_t Index, bool keep, bool moreComing) {
  if (!ValidSlot(Index)) return;
  ConnectionSlot& slot = server.Slots[Index];
  slot.RequestSeconds = -1;
  slot.IdleSince = 0;
  slot.KeepOpen = keep;
  slot.AnswerDone = false;
  slot.Status = 0;
  slot.BodyBytes = 0;
  if (keep) {
    server.www.HoldInput(Index);
  } else {
    server.www.EndInput(Index, moreComing);
  }
}

bool AnswerBegun(const Server& server, int16_t Index) {
  return ValidSlot(Index) && server.Slots[Index].RequestSeconds < 0;
}

void CloseAfterAnswer(Server& server, int16_t Index) {
  if (!ValidSlot(Index) || !server.Slots[Index].KeepOpen) return;
  server.Slots[Index].KeepOpen = false;
  // A next request that waits in the text was sent after this one.
  server.www.EndInput(Index, !server.Slots[Index].Request.empty());
}

void AnswerSent(Server& server, int16_t Index) {
  if (!ValidSlot(Index)) return;
  ConnectionSlot& slot = server.Slots[Index];
  if (slot.KeepOpen) {
    slot.AnswerDone = true;
  } else {
    slot.CloseWhenSent = kTrue;
  }
}

int16_t CloseSlowestRequest(Server& server) {
  const int64_t now = SteadyMilliseconds();
  int16_t slowest = 0;
  int64_t slowestBytes = 0;
  int64_t slowestMs = 1;
  for (int16_t i = 1; i <= server.SocketCount; ++i) {
    const ConnectionSlot& slot = server.Slots[i];
    // Only a request under way: an answer has not begun, and a kept connection is not idle.
    if (slot.RequestSeconds <= 0 || slot.IdleSince != 0 || server.www.State(i) != sckConnected)
      continue;
    const int64_t elapsed = now - slot.RequestSince;
    const auto bytes = static_cast<int64_t>(slot.Request.size());
    if (elapsed <= kSlowRequestGraceMs || bytes * 1000 >= kSlowRequestBytesPerSecond * elapsed)
      continue;
    // The slowest rate goes first: bytes / elapsed below the one found so far.
    if (slowest == 0 || bytes * slowestMs < slowestBytes * elapsed) {
      slowest = i;
      slowestBytes = bytes;
      slowestMs = elapsed;
    }
  }
  // Closed without a word, as a request past its deadline is.
  if (slowest != 0) server.www.Close(slowest);
  return slowest;
}

int16_t CloseLongestIdle(Server& server) {
  int16_t longest = 0;
  for (int16_t i = 1; i <= server.SocketCount; ++i) {
    const ConnectionSlot& slot = server.Slots[i];
    if (slot.IdleSince == 0 || !slot.Request.empty() || server.www.State(i) != sckConnected)
      continue;
    if (longest == 0 || slot.IdleSince < server.Slots[longest].IdleSince) longest = i;
  }
  if (longest != 0) {
    server.Slots[longest].IdleSince = 0;
    server.www.Close(longest);
  }
  return longest;
}

void tmrSecond_Timer(Server& server) {
  int connected = 0;
  int idle = 0;  // kept connections waiting with nothing of their next request
  const int16_t count = server.SocketCount;
  // Slots above a pool that a reload made smaller take no new connections, but the ones they
  // still carry are timed like any other, so none is held for ever; only the pool is counted.
  for (int16_t i = 1; i <= SocketControl::kMaxSlot; ++i) {
    if (!server.www.Exists(i)) continue;  // never touch a socket that was not created
    ConnectionSlot& slot = server.Slots[i];
    const int state = server.www.State(i);
    if (i > count && state == sckClosed) continue;
    if (state == sckConnected && i <= count) {
      ++connected;
      if (slot.IdleSince != 0) ++idle;
    }
    if ((state != sckClosed && state != sckConnected) || slot.IdleSeconds == 1) server.www.Close(i);
    if (slot.IdleSeconds > 0) {
      --slot.IdleSeconds;
      if (slot.IdleSeconds == 0) server.www.Close(i);
    }
    // A request that trickles resets the idle countdown with every byte, but not this one. A
    // kept connection that waits with nothing of its next request is idle, not trickling: its
    // deadline starts with the first byte.
    if (slot.RequestSeconds > 0 && slot.IdleSince == 0 && server.www.State(i) == sckConnected) {
      --slot.RequestSeconds;
      if (slot.RequestSeconds == 0) server.www.Close(i);
    }
  }
  // A client waiting for a slot may find one now that the rules above could not give it before:
  // a trickling request has passed its grace.
  server.www.ListenerOfferAgain();
  server.Labels.lblCurrentConnections = std::to_string(connected - idle);
  server.Labels.lblOpenConnections = std::to_string(connected);
  if (server.LabelsChanged) server.LabelsChanged(false);
  // Files nobody asked for lately give their descriptors back.
  SharedOpenFileCache().CloseIdle(SteadyMilliseconds());
  // The access log's lines of the last second reach the file in one write.
  if (server.Http.AccessLog) server.Access.Flush();
}

}  // namespace tallowmere
