#pragma once
// A configuration loaded from a temporary working folder, one connection on a fake transport,
// and a host that records what the worker would do with it: tests feed bytes and read the
// answers, all without sockets or clock. It must never reach a real socket or a folder outside
// its own.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/connection.h"
#include "connection/connection_host.h"
#include "platform/event_loop.h"
#include "platform/folder_cache.h"
#include "platform/task.h"
#include "site/configuration.h"
#include "support/fake_transport.h"
#include "support/temp_folder.h"

namespace tallowmere::testing {

/// The connection, its transport and its host.
class ConnectionFixture : public ConnectionHost {
 public:
  /// Writes the standard options (see TempWorkingFolder) and loads them.
  ConnectionFixture();
  ~ConnectionFixture() override;

  /// Loads the options again, as a reload does (after a test changed them).
  void Load();
  /// Starts a new connection on the transport; the last one must have finished.
  void Connect();
  /// Delivers `bytes` from the client and runs everything that becomes due.
  void Arrive(std::string_view bytes);
  /// Runs everything due, until nothing is.
  void Drain() { transport.RunReady(); }
  /// A whole exchange on a new connection: `request` is sent, the answers are read, and a
  /// connection kept for more is then left by its client. Everything that was sent.
  std::string Exchange(std::string_view request);
  /// Whether the connection's coroutine has ended (its slot would be free).
  bool Done() const noexcept { return roots.Count() == 0; }

  std::shared_ptr<const Configuration> CurrentConfiguration() const override { return config; }
  SiteCaches& Caches() override { return caches; }
  FolderCache& Folders() override { return folders; }
  EventLoop& Loop() override { return loop; }
  CompressionJobs* Compressions() override { return compressions; }
  bool Reload(std::coroutine_handle<> resume) override;
  bool AccessLogOn() const override { return accessLog; }
  void LogAnswer(std::string_view peer, const RequestHead& request, int status,
                 int64_t bytes) override;
  void LogToConsole(std::string_view peer, const RequestHead& request, int status,
                    int64_t bytes) override;
  std::string_view DateLine() override { return dateLine; }
  void ReferrerStamp(std::string& date, std::string& time) override;
  void LogReferrer(std::string_view line) override { referrerLines.emplace_back(line); }
  uint64_t NextIdleTicket() override { return ++tickets; }
  void WentIdle(Connection&) override { ++idles; }
  void Finished(Connection&) override { ++finishes; }

  TempWorkingFolder folder;
  std::shared_ptr<const Configuration> config;
  bool accessLog = false;                   // whether LogAnswer is asked for
  std::string dateLine;                     // what DateLine gives: none unless a test sets one
  std::vector<std::string> accessLines;     // "peer status bytes request-line" per answer
  std::vector<std::string> consoleLines;    // the same, for each line asked of the console
  std::vector<std::string> referrerLines;
  std::vector<std::string> loadLines;       // the lines of every load so far
  int reloads = 0;
  int idles = 0;
  int finishes = 0;
  uint64_t tickets = 0;
  EventLoop loop;
  FolderCache folders{nullptr};             // no worker pool: folders are read at once
  SiteCaches caches;
  CompressionJobs* compressions = nullptr;  // the copies compress,2 makes; none unless a test sets it
  FakeTransport transport;
  Connection connection{1, *this, transport};
  TaskRoots roots;                          // last: the frames go before what they name
};

}  // namespace tallowmere::testing
