/*
 * Checks that a Connection value is read as a comma-separated list whose items are trimmed,
 * matched whole and without regard to case, and skipped when unknown or empty.
 */
#include "http/connection_options.h"

#include <gtest/gtest.h>

namespace tallowmere {
namespace {

TEST(ConnectionOptionsTest, ReadsCloseAndKeepAliveFromAList) {
  const struct {
    const char* value;
    // Close comes first, then keep-alive; both may be set, as neither cancels the other here.
    ConnectionOptions options;
  } cases[] = {
      {"", {false, false}},
      {"close", {true, false}},
      {"Close", {true, false}},
      {"keep-alive", {false, true}},
      {"Keep-Alive", {false, true}},
      {"keep-alive, Upgrade", {false, true}},
      {"Upgrade,close", {true, false}},
      {" \tclose\t ", {true, false}},
      {"keep-alive, close", {true, true}},
      {"closed", {false, false}},  // a token is the whole item, not its start
      {"keepalive", {false, false}},
      {"clo se", {false, false}},
      {",,", {false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadConnectionOptions(c.value), c.options) << c.value;
}

}  // namespace
}  // namespace tallowmere
