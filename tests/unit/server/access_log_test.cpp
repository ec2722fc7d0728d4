#include "server/access_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace tallowmere {
namespace {

using testing::TempWorkingFolder;

/// A working folder with an empty logs/, as the server runs in.
struct LogFolder : TempWorkingFolder {
  LogFolder() { std::filesystem::create_directories(Path() / "logs"); }
  bool Exists(const std::string& relative) const {
    std::error_code ignored;  // a missing file is the answer, not an error
    return std::filesystem::exists(std::filesystem::symlink_status(Path() / relative, ignored));
  }
};

TEST(AccessLog, LinesWaitInMemoryUntilAFlushAndNoneArriveAfterAClose) {
  LogFolder folder;
  {
    AccessLog log;
    log.Append("before any load");
    EXPECT_EQ(log.Pending(), 0u) << "not taking lines yet";
    log.Reopen();
    log.Append("first");
    log.Append("second");
    EXPECT_FALSE(folder.Exists("logs/access.log")) << "written before a flush";
    log.Flush();
    EXPECT_EQ(folder.Read("logs/access.log"), "first\nsecond\n");
    EXPECT_EQ(log.Pending(), 0u);
    log.Append("third");
    log.Close();
    EXPECT_EQ(folder.Read("logs/access.log"), "first\nsecond\nthird\n");
    log.Append("dropped after the close");
    log.Flush();
    log.Reopen();
    log.Append("last, written by the destructor");
  }
  EXPECT_EQ(folder.Read("logs/access.log"),
            "first\nsecond\nthird\nlast, written by the destructor\n");
}

TEST(AccessLog, AReopenWithNothingToWriteCreatesNoFile) {
  LogFolder folder;
  AccessLog log;
  log.Reopen();
  log.Flush();
  log.Reopen();
  log.Close();
  EXPECT_FALSE(folder.Exists("logs/access.log"));
}

TEST(AccessLog, ABufferPastItsBoundIsWrittenAtOnce) {
  LogFolder folder;
  AccessLog log;
  log.Reopen();
  const std::string line(999, 'x');  // 1000 bytes with the line end
  std::size_t appended = 0;
  while (appended < AccessLog::kFlushBytes) {
    log.Append(line);
    appended += line.size() + 1;
    EXPECT_LT(log.Pending(), AccessLog::kFlushBytes);
  }
  EXPECT_EQ(folder.Read("logs/access.log").size(), appended) << "no tick came to write it";
}

TEST(AccessLog, AReopenAfterTheLogWasMovedStartsAFreshOne) {
  LogFolder folder;
  AccessLog log;
  log.Reopen();
  log.Append("a");
  log.Flush();
  std::filesystem::rename(folder.Path() / "logs/access.log", folder.Path() / "logs/access.log.1");
  log.Append("b");  // taken before the reload: it belongs to the old file
  log.Reopen();
  log.Append("c");
  log.Flush();
  EXPECT_EQ(folder.Read("logs/access.log.1"), "a\nb\n");
  EXPECT_EQ(folder.Read("logs/access.log"), "c\n");
}

TEST(AccessLog, ALogThatCannotBeWrittenDropsItsLinesWithOneWarning) {
  const struct {
    const char* what;
    void (*spoil)(const LogFolder&);
    const char* warning;
  } cases[] = {
      {"no logs folder", [](const LogFolder& f) { f.Remove("logs"); },
       "tallowmere: cannot open logs/access.log; access lines are dropped\n"},
      {"a folder in the log's place",
       [](const LogFolder& f) { std::filesystem::create_directories(f.Path() / "logs/access.log"); },
       "tallowmere: cannot open logs/access.log; access lines are dropped\n"},
      {"a full disk",
       [](const LogFolder& f) {
         std::filesystem::create_symlink("/dev/full", f.Path() / "logs/access.log");
       },
       "tallowmere: cannot write logs/access.log; access lines are dropped\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogFolder folder;
    c.spoil(folder);
    AccessLog log;
    log.Reopen();
    ::testing::internal::CaptureStderr();
    for (int second = 0; second < 3; ++second) {
      log.Append("lost");
      log.Flush();
      EXPECT_EQ(log.Pending(), 0u) << "lines that cannot be written are not kept";
    }
    log.Close();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
  }
}

}  // namespace
}  // namespace tallowmere
