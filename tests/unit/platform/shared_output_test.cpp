// Standard output as several loops share it: every line arrives whole and in one piece, however
// many threads write at once. Writes only to a pipe of its own.

#include "platform/shared_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tallowmere {
namespace {

TEST(SharedOutputTest, LinesFromManyThreadsArriveWholeAndNoneIsLost) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::string read;
  // The reader drains the pipe while the writers write, so a full pipe never stops them.
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) read.append(buffer, n);
  });
  {
    SharedOutput output(ends[1]);
    EXPECT_FALSE(output.Terminal());
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&output, t] {
        // Long lines, each more than a pipe takes at once in one write of some systems' sizes.
        const std::string body(700 + 300 * t, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          output.WriteLine(std::to_string(t) + " " + std::to_string(i) + " " + body + "\n");
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);

  std::map<int, int> next;  // each thread's lines in its own order
  std::istringstream lines(read);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::istringstream fields(line);
    int thread = -1;
    int index = -1;
    std::string body;
    fields >> thread >> index >> body;
    ASSERT_GE(thread, 0) << line.substr(0, 40);
    EXPECT_EQ(index, next[thread]++);
    EXPECT_EQ(body, std::string(700 + 300 * thread, static_cast<char>('a' + thread)))
        << "line " << count << " was broken into";
  }
  EXPECT_EQ(count, 8 * 500);
}

}  // namespace
}  // namespace tallowmere
