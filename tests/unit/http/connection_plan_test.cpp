/*
 * Checks how the version of an answer and the fate of its connection follow from the request head,
 * the switch for persistent connections and the number of the request on its connection. The head
 * is parsed once and then planned under both settings of the switch. A last test moves the request
 * number across its limit.
 */
#include "http/connection_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowmere {
namespace {

// In a plan the first flag stands for an HTTP/1.1 answer and the second for keeping the
// connection. HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless asked to stay, and
// close wins when both are named.
TEST(ConnectionPlanTest, VersionAndConnectionFieldDecideWhetherTheConnectionStays) {
  const struct {
    const char* request;
    ConnectionPlan plan;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", {true, true}},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", {true, false}},
      {"GET / HTTP/1.1\r\nConnection: Keep-Alive, CLOSE\r\n\r\n", {true, false}},
      {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", {true, true}},
      {"HEAD / HTTP/1.1\r\n\r\n", {true, true}},
      {"GET / HTTP/1.0\r\n\r\n", {false, false}},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {false, true}},
      {"GET / HTTP/1.0\r\nconnection: Keep-Alive\r\n\r\n", {false, true}},
      // Versions are case-sensitive, and only these two are known.
      {"GET / http/1.1\r\n\r\n", {false, false}},
      {"GET / HTTP/1.2\r\nConnection: keep-alive\r\n\r\n", {false, false}},
      {"GET / HTTP/2.0\r\n\r\n", {false, false}},
      {"GET /\r\n\r\n", {false, false}},
      // A body announced would be read as the next request.
      {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", {true, false}},
      {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", {true, true}},
      {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", {true, false}},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", {true, false}},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: gzip\r\n\r\n",
       {false, false}},
  };
  for (const auto& c : cases) {
    const RequestHead request(c.request);
    EXPECT_EQ(PlanConnection(request, true, 1), c.plan) << c.request;
    // Without persistent connections every answer is HTTP/1.0 and closes, as it always was.
    EXPECT_EQ(PlanConnection(request, false, 1), ConnectionPlan{}) << c.request;
  }
}

TEST(ConnectionPlanTest, TheThousandthRequestClosesItsConnection) {
  const RequestHead request("GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(PlanConnection(request, true, kMaxRequestsPerConnection - 1).keep);
  // Requests count from one, so the one numbered with the limit is still answered as HTTP/1.1 but
  // is the last.
  EXPECT_EQ(PlanConnection(request, true, kMaxRequestsPerConnection), (ConnectionPlan{true, false}));
  // A number past the limit closes too, so a skipped count cannot keep a connection open.
  EXPECT_FALSE(PlanConnection(request, true, kMaxRequestsPerConnection + 5).keep);
}

}  // namespace
}  // namespace tallowmere
