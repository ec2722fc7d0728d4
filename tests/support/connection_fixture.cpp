#include "support/connection_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "site/options_loader.h"

namespace tallowmere::testing {

namespace {

/// Collects a load's lines.
class CollectedLines final : public LoadLog {
 public:
  explicit CollectedLines(std::vector<std::string>& lines) : lines_(lines) {}
  void Switches(bool logToFile, bool) override { on_ = logToFile; }
  void Line(std::string_view text) override {
    if (on_) lines_.emplace_back(text);
  }

 private:
  std::vector<std::string>& lines_;
  bool on_ = false;
};

}  // namespace

ConnectionFixture::ConnectionFixture() {
  folder.WriteStandardOptions();
  Load();
}

ConnectionFixture::~ConnectionFixture() {
  transport.Abort();
  roots.DestroyAll();
}

void ConnectionFixture::Load() {
  CollectedLines lines(loadLines);
  LoadOutcome outcome = LoadOptions(config.get(), lines);
  if (!outcome.configuration) {
    // The fixture's own options are broken: nothing any test could check would mean anything.
    std::fprintf(stderr, "the fixture's options did not load: %s\n", outcome.fatal.c_str());
    std::abort();
  }
  config = std::move(outcome.configuration);
}

bool ConnectionFixture::Reload(std::coroutine_handle<> /*resume*/) {
  ++reloads;
  Load();
  return true;  // at once, as on a server with one loop
}

void ConnectionFixture::Connect() {
  if (!Done()) {
    // Two connections on one slot at once is a fault of the test itself.
    std::fprintf(stderr, "the fixture's last connection has not finished\n");
    std::abort();
  }
  transport.Reset();
  roots.Spawn(connection.Run(0));
}

void ConnectionFixture::Arrive(std::string_view bytes) {
  transport.Arrive(bytes);
  Drain();
}

std::string ConnectionFixture::Exchange(std::string_view request) {
  Connect();
  Arrive(request);
  if (!Done()) {
    transport.EndPeer();  // the client leaves once it has its answers
    Drain();
  }
  return transport.sent;
}

void ConnectionFixture::LogAnswer(std::string_view peer, const RequestHead& request, int status,
                                  int64_t bytes) {
  accessLines.push_back(std::string(peer) + " " + std::to_string(status) + " " +
                        std::to_string(bytes) + " " + std::string(request.line));
}

void ConnectionFixture::LogToConsole(std::string_view peer, const RequestHead& request, int status,
                                     int64_t bytes) {
  consoleLines.push_back(std::string(peer) + " " + std::to_string(status) + " " +
                         std::to_string(bytes) + " " + std::string(request.line));
}

void ConnectionFixture::ReferrerStamp(std::string& date, std::string& time) {
  date = "12-25-2026";
  time = "01:02:03";
}

}  // namespace tallowmere::testing
