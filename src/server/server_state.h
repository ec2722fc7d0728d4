#pragma once
// The server object: every field the server keeps, the configuration tables, the connection
// slot records and the status labels. Plain data: the procedures on it live in their own files.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/find_file.h"
#include "platform/socket_control.h"
#include "platform/task.h"
#include "server/access_log.h"
#include "site/http_options.h"
#include "site/mime_type_index.h"
#include "server/server_log.h"

namespace tallowmere {

/// Flags are stored as -1 for true and 0 for false.
constexpr int16_t kTrue = -1;
constexpr int16_t kFalse = 0;

/// Response phase codes held in a slot's Phase.
enum Phase : int16_t {
  kPhaseNone = 0,      // no answer begun
  kPhaseOnePiece = 1,  // bad request, icon, not found or redirect queued
  kPhaseFile = 2,      // a file transfer began
  kPhaseListing = 3,   // a listing began
  kPhaseReload = 6,    // a reload answer queued
};

/// What the server knows about the connection on one slot socket.
struct ConnectionSlot {
  std::string FilePath;           // the file a transfer on this connection sends; empty: none yet
  int64_t FilePos = 1;            // next 1-based byte position of FilePath to send
  int16_t Phase = kPhaseNone;     // response phase code
  int16_t CloseWhenSent = kFalse; // close once everything queued has been sent
  std::string Request;            // request text received so far
  std::size_t RequestScanned = 0; // bytes of Request known to hold no end of a request
  int16_t IdleSeconds = 0;        // idle countdown; -1 not timed
  int32_t FindHandle = 0;         // enumeration of a listing in progress
  WIN32_FIND_DATA FindData;       // that enumeration's record
  int16_t SendOk = kFalse;        // result of a transfer's last guarded send
  uint32_t Connection = 0;        // counts accepts and kept answers, so a paused answer knows
                                  // its slot has moved on
  int16_t RequestSeconds = 0;     // the request's deadline; -1 once the request is complete or refused
  int64_t RequestSince = 0;       // when the request began to arrive (SteadyMilliseconds): the
                                  // accept, or a kept connection's first byte of it

  // Persistent connections and the access log: set when a request's answer begins.
  bool Persistent = false;        // persistent connections were on: the answer's head frames it
  bool Http11 = false;            // the answer's status line says HTTP/1.1
  bool KeepOpen = false;          // the connection stays open for a next request after the answer
  bool Chunked = false;           // the answer's body goes in chunks
  bool AnswerDone = false;        // a kept connection's answer is all queued; once it has left,
                                  // the next request is read
  int32_t Requests = 0;           // requests whose answer began on this connection
  uint64_t IdleSince = 0;         // when a kept connection began to wait with nothing of its
                                  // next request (Server::IdleTicket); 0 while it is not idle
  std::string Peer;               // the peer's address as the access log shows it, read once
                                  // per connection when it is first needed
  int16_t Status = 0;             // the answer's status code, for the access log
  int64_t BodyBytes = 0;          // body bytes the answer queued, for the access log
};

/// The value labels of the status window, as texts.
struct StatusLabels {
  std::string lblPort = "xx";
  std::string lblSockets = "xx";
  std::string lblLogToFile = "Maybe";
  std::string lblLockLog = "Maybe";
  std::string lblReferLog = "Maybe";
  std::string lblCurrentConnections = "xx";  // connections with a request under way
  std::string lblOpenConnections = "xx";     // every connection, idle kept ones included
};

/// Everything the server is: configuration, slots, labels, and the platform parts it drives.
struct Server {
  explicit Server(SocketControl& sockets) : www(sockets) {}
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int16_t SocketCount = 0;
  int32_t ListenPort = 0;
  /// The IP address the listener binds; empty: every local address.
  std::string ListenAddress;
  int16_t LogToFile = kFalse;
  int16_t LockLog = kFalse;
  int16_t LogReferrers = kFalse;
  std::array<std::string, 256> DefaultPages;
  int16_t DefaultPageCount = 0;
  std::array<std::string, 1024> MimeExtensions;
  std::array<std::string, 1024> MimeTypes;
  /// The two tables above, hashed by the load that filled them.
  MimeTypeIndex MimeIndex;
  std::array<std::string, 256> DomainNames;
  std::array<std::string, 256> DomainFolders;
  std::string Page404;
  std::string Page400;
  std::string ReloadString;
  /// Persistent connections, the IPv6 listener and the access log, from "options\http.dat".
  HttpOptions Http;
  std::array<ConnectionSlot, 1024> Slots;
  int16_t NextSlot = 0;
  /// Counts the times a kept connection began to wait, so the one idle longest is known.
  uint64_t IdleTicket = 0;

  /// The listener and the slot socket family.
  SocketControl& www;
  /// The server log, with its held file.
  ServerLog Log;
  /// The access log, taking lines while Http.AccessLog is on.
  AccessLog Access;
  /// What the status view shows.
  StatusLabels Labels;
  /// Called after the labels have changed (`afterLoad`: by a load; else by a tick), so a view
  /// can redraw.
  std::function<void(bool afterLoad)> LabelsChanged;
  /// Every request handler still running, paused in the event pump or not.
  TaskRoots Handlers;
  /// Whether a load has completed once: later loads are reloads.
  bool Loaded = false;
  /// The listing icons come with the program instead of from options\IconS (a folder served
  /// without options files).
  bool BuiltInIcons = false;
};

}  // namespace tallowmere
