/*
 * Drives an access log and the line buffers attached to it against real files in a temporary
 * working folder. Lines appended to a buffer reach logs/access.log on a flush, once the buffer
 * fills, or when the buffer is destroyed, and they are accepted only between a Reopen and a Close
 * of the shared log. The tests construct the folder first, then the log, then the buffers, so
 * destruction runs the other way and a buffer's last write still finds its log and folder. The
 * last test shares one log between threads while it is being reopened.
 */
#include "server/access_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace tallowmere {
namespace {

using testing::TempWorkingFolder;

/// A working folder with an empty logs/, as the server runs in.
struct LogFolder : TempWorkingFolder {
  LogFolder() { std::filesystem::create_directories(Path() / "logs"); }
  // symlink_status looks at the link itself, so even a link whose target is gone counts as
  // present.
  bool Exists(const std::string& relative) const {
    std::error_code ignored;  // a missing file is the answer, not an error
    return std::filesystem::exists(std::filesystem::symlink_status(Path() / relative, ignored));
  }
};

TEST(AccessLog, LinesWaitInMemoryUntilAFlushAndNoneArriveAfterAClose) {
  LogFolder folder;
  AccessLog log;
  {
    AccessLines lines(log);
    lines.Append("before any load");
    EXPECT_EQ(lines.Pending(), 0u) << "not taking lines yet";
    log.Reopen();
    lines.Append("first");
    lines.Append("second");
    EXPECT_FALSE(folder.Exists("logs/access.log")) << "written before a flush";
    lines.Flush();
    EXPECT_EQ(folder.Read("logs/access.log"), "first\nsecond\n");
    EXPECT_EQ(lines.Pending(), 0u);
    lines.Append("third");
    lines.Flush();
    log.Close();
    EXPECT_EQ(folder.Read("logs/access.log"), "first\nsecond\nthird\n");
    lines.Append("dropped after the close");
    lines.Flush();
    log.Reopen();
    // Still pending when the block ends: the destructor of lines writes it, so the file may be
    // compared only after the closing brace.
    lines.Append("last, written when the loop's lines go");
  }
  EXPECT_EQ(folder.Read("logs/access.log"),
            "first\nsecond\nthird\nlast, written when the loop's lines go\n");
}

TEST(AccessLog, AReopenWithNothingToWriteCreatesNoFile) {
  LogFolder folder;
  AccessLog log;
  AccessLines lines(log);
  log.Reopen();
  lines.Flush();
  log.Reopen();
  log.Close();
  EXPECT_FALSE(folder.Exists("logs/access.log"));
}

TEST(AccessLog, ABufferPastItsBoundIsWrittenAtOnce) {
  LogFolder folder;
  AccessLog log;
  AccessLines lines(log);
  log.Reopen();
  const std::string line(999, 'x');  // 1000 bytes with the line end
  std::size_t appended = 0;
  // Each append adds 1000 bytes, and the loop stops at the first one that brings the total to the
  // bound. Pending must be below the bound even then, so that append has to write the buffer out
  // itself, its own line included.
  while (appended < AccessLog::kFlushBytes) {
    lines.Append(line);
    appended += line.size() + 1;
    EXPECT_LT(lines.Pending(), AccessLog::kFlushBytes);
  }
  EXPECT_EQ(folder.Read("logs/access.log").size(), appended) << "no tick came to write it";
}

TEST(AccessLog, AReopenAfterTheLogWasMovedStartsAFreshOne) {
  LogFolder folder;
  AccessLog log;
  AccessLines lines(log);
  log.Reopen();
  lines.Append("a");
  lines.Flush();
  // The open log follows its file through the rename, so "b" still lands in access.log.1 until
  // Reopen opens the name afresh.
  std::filesystem::rename(folder.Path() / "logs/access.log", folder.Path() / "logs/access.log.1");
  lines.Append("b");  // taken before the reload: its loop writes it to the old file first
  lines.Flush();
  log.Reopen();
  lines.Append("c");
  lines.Flush();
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
         // /dev/full opens normally and fails every write with "no space left", so this case gets
         // past the open and reaches the other warning.
         std::filesystem::create_symlink("/dev/full", f.Path() / "logs/access.log");
       },
       "tallowmere: cannot write logs/access.log; access lines are dropped\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogFolder folder;
    c.spoil(folder);
    AccessLog log;
    AccessLines lines(log);
    log.Reopen();
    ::testing::internal::CaptureStderr();
    // Three failed flushes and a close must give one warning in all: the captured text is compared
    // whole, so a repeat would fail.
    for (int second = 0; second < 3; ++second) {
      lines.Append("lost");
      lines.Flush();
      EXPECT_EQ(lines.Pending(), 0u) << "lines that cannot be written are not kept";
    }
    log.Close();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
  }
}

TEST(AccessLog, TheLinesOfSeveralLoopsArriveWholeAndNoneIsLost) {
  // Loops on threads of their own gather lines and write them as they fill and as their ticks
  // come, while the log is reopened under them: every line arrives once, whole.
  LogFolder folder;
  AccessLog log;
  log.Reopen();
  constexpr int kLoops = 4;
  constexpr int kLines = 3000;
  std::vector<std::thread> loops;
  for (int loop = 0; loop < kLoops; ++loop) {
    loops.emplace_back([&log, loop] {
      AccessLines lines(log);
      // The padding is 80, 120, 160 or 200 bytes by loop number, so the reader below can tell from
      // a line's length whether it was cut or mixed with another.
      const std::string padding(80 + 40 * loop, 'p');
      for (int i = 0; i < kLines; ++i) {
        lines.Append("loop " + std::to_string(loop) + " line " + std::to_string(i) + " " + padding);
        if (i % 500 == 499) lines.Flush();  // a tick
      }
    });
  }
  for (int round = 0; round < 20; ++round) log.Reopen();  // reloads meanwhile
  // Each thread's buffer writes its rest as the thread ends, so the file is complete only after
  // every join.
  for (std::thread& loop : loops) loop.join();
  std::istringstream text(folder.Read("logs/access.log"));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(text, line)) {
    ++count;
    EXPECT_TRUE(seen.insert(line.substr(0, line.find(" p"))).second) << "twice: " << line;
    // Reads a single digit, so kLoops must not go above 10.
    const int loop = line[5] - '0';
    EXPECT_EQ(line.size() - line.find(" p") - 1, 80u + 40u * static_cast<unsigned>(loop))
        << "cut or mixed: " << line.substr(0, 40);
  }
  EXPECT_EQ(count, kLoops * kLines);
}

}  // namespace
}  // namespace tallowmere
