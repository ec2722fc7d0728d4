// The server log's deferred start: lines kept in memory until the start is known to succeed.

#include "server/server_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace tallowmere {
namespace {

TEST(ServerLog, DeferredLinesReachANewLogFolderInOrderOnlyOnResume) {
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held" : "open-append-close");
    testing::TempWorkingFolder folder;
    ServerLog log;
    log.Defer();
    if (hold) log.Hold();
    log.Write("first");
    log.Write("second");
    EXPECT_FALSE(log.Held());
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "written before the folder exists";

    log.Resume();  // makes the folder
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path() / "logs"));
    EXPECT_EQ(log.Held(), hold);
    log.Write("third");
    log.Release();
    EXPECT_EQ(folder.Read("logs/main.log"), "first\r\nsecond\r\nthird\r\n");
  }
}

TEST(ServerLog, ReleaseWhileDeferredAndDiscardLeaveNothing) {
  testing::TempWorkingFolder folder;
  std::filesystem::create_directory(folder.Path() / "logs");
  ServerLog log;
  log.Defer();
  log.Hold();
  log.Release();  // a later load read the switch as off: no held file after all
  log.Write("kept");
  log.Resume();
  EXPECT_FALSE(log.Held());
  EXPECT_EQ(folder.Read("logs/main.log"), "kept\r\n");

  ServerLog dropped;
  dropped.Defer();
  dropped.Hold();
  dropped.Write("never written");
  dropped.Discard();
  dropped.Resume();  // nothing is left to write
  EXPECT_FALSE(dropped.Held());
  EXPECT_EQ(folder.Read("logs/main.log"), "kept\r\n");
}

}  // namespace
}  // namespace tallowmere
