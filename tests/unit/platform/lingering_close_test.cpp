// The lingering close on real loopback sockets: which closes need a closer at all, and the
// budget that keeps a flood of them from holding descriptors without bound. Every wait runs the
// io_context for a bounded time.

#include "platform/lingering_close.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

namespace tallowmere {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

/// A server socket and the client at its other end, on one io_context.
struct Pair {
  Pair(asio::io_context& io, tcp::acceptor& acceptor) : server(io), client(io) {
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  tcp::socket server;
  tcp::socket client;
};

class LingeringCloseTest : public ::testing::Test {
 protected:
  LingeringCloseTest() : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

  /// Runs the handlers ready within `time`; the context is made ready again first, since running
  /// out of work stops it.
  void Run(std::chrono::milliseconds time) {
    io.restart();
    io.run_for(time);
  }

  /// Whether the client of `pair` reads the end of the stream within a short while (what it
  /// sent was not met with a reset).
  bool ClientSeesEnd(Pair& pair) {
    pair.client.non_blocking(true);
    char buffer[256];
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      pair.client.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::eof) return true;
      if (ec && ec != asio::error::would_block) return false;
      Run(5ms);
    }
    return false;
  }

  asio::io_context io;
  tcp::acceptor acceptor;
  LingeringClose closers{io};
};

TEST_F(LingeringCloseTest, AClientThatSentNothingMoreIsClosedAtOnceAndOneStillSendingLingers) {
  closers.SetBudget(8);
  Pair quiet(io, acceptor);
  closers.Start(quiet.server, false);
  EXPECT_EQ(closers.Lingering(), 0u) << "nothing was unread, so no closer was needed";
  EXPECT_TRUE(ClientSeesEnd(quiet));

  Pair sending(io, acceptor);
  asio::write(sending.client, asio::buffer(std::string(1000, 'x')));
  Run(20ms);
  closers.Start(sending.server, false);
  EXPECT_EQ(closers.Lingering(), 1u) << "its bytes were unread";

  Pair announced(io, acceptor);
  closers.Start(announced.server, true);
  EXPECT_EQ(closers.Lingering(), 2u) << "its request announced more";

  // A client that ends its side lets its closer go.
  sending.client.shutdown(tcp::socket::shutdown_send);
  announced.client.shutdown(tcp::socket::shutdown_send);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (closers.Lingering() > 0 && std::chrono::steady_clock::now() < deadline) Run(10ms);
  EXPECT_EQ(closers.Lingering(), 0u);
}

TEST_F(LingeringCloseTest, PastItsBudgetTheCloserLingeringLongestIsCutShort) {
  closers.SetBudget(2);
  std::vector<std::unique_ptr<Pair>> pairs;
  for (int i = 0; i < 5; ++i) {
    pairs.push_back(std::make_unique<Pair>(io, acceptor));
    closers.Start(pairs.back()->server, true);
    EXPECT_LE(closers.Lingering(), 2u) << "after " << i + 1;
  }
  EXPECT_EQ(closers.Lingering(), 2u);
  // The first three were closed to make room; the last two still wait for their clients.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ClientSeesEnd(*pairs[static_cast<std::size_t>(i)])) << i;
  closers.CloseAll();
  EXPECT_EQ(closers.Lingering(), 0u);
}

}  // namespace
}  // namespace tallowmere
