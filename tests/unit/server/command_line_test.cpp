// The command line read as text: what each line asks for, and how a line that cannot be used is
// refused.

#include "server/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {
namespace {

using Action = CommandLine::Action;

// The views in the tables point at string literals, so their text outlives the call although the
// vector does not.
CommandLine Parse(std::vector<std::string_view> args) { return ParseCommandLine(args); }

TEST(CommandLine, ReadsWhatEachLineAsksFor) {
  struct Case {
    std::vector<std::string_view> args;
    Action action;
    bool noWindow;
    const char* folder;  // nullptr: no --serve
    // 0 when the line gives no --port. The parser refuses 0 as a port, so the two cannot be
    // confused.
    int32_t port;
    const char* address;
  };
  // A value may follow as the next word or after an equals sign, and the last of a repeated option
  // wins. Only the equals form accepts a folder that looks like an option, as in --serve=--odd.
  // Help ends the reading, so the unknown option after -h is not refused, while a setting given
  // before --version is kept.
  const Case cases[] = {
      {{}, Action::kRun, false, nullptr, 0, ""},
      {{"--no-window"}, Action::kRun, true, nullptr, 0, ""},
      {{"--serve", "site"}, Action::kRun, false, "site", 0, ""},
      {{"--serve=site", "--port=8000", "--bind=::1"}, Action::kRun, false, "site", 8000, "::1"},
      {{"--port", "65535", "--serve", "a b", "--bind", "127.0.0.1", "--no-window"},
       Action::kRun, true, "a b", 65535, "127.0.0.1"},
      {{"--serve", "first", "--serve", "second"}, Action::kRun, false, "second", 0, ""},
      {{"--serve=--odd"}, Action::kRun, false, "--odd", 0, ""},
      {{"--help"}, Action::kHelp, false, nullptr, 0, ""},
      {{"-h", "--bogus"}, Action::kHelp, false, nullptr, 0, ""},
      {{"--no-window", "--version"}, Action::kVersion, true, nullptr, 0, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto arg : c.args) shown.append(arg).append(" ");
    SCOPED_TRACE(shown);
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, c.action) << line.problem;
    EXPECT_EQ(line.noWindow, c.noWindow);
    EXPECT_EQ(line.serve, c.folder != nullptr);
    // Without --serve the folder must come back empty; the choice also keeps the nullptr out of
    // the string comparison.
    EXPECT_EQ(line.serveFolder, c.folder != nullptr ? c.folder : "");
    EXPECT_EQ(line.port, c.port);
    EXPECT_EQ(line.bindAddress, c.address);
  }
}

TEST(CommandLine, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string_view> args;
    // 2 where the line is put together wrongly, 1 where its form is right but the port value
    // cannot be used.
    int status;
    const char* problem;
  };
  // An option's name after --serve is not taken as its folder, so "--serve --no-window" lacks one.
  // After --port the word "-1" is taken as the value, and so it is reported as a bad port with
  // status 1 and not as a missing number. The bounds are tried just outside the range, at 0 and
  // 65536, and --port or --bind without --serve is refused even when its value is good.
  const Case cases[] = {
      {{"--bogus"}, 2, "tallowmere: unknown option '--bogus'"},
      {{"--bogus=1"}, 2, "tallowmere: unknown option '--bogus=1'"},
      {{"--no-window", "extra"}, 2, "tallowmere: unknown option 'extra'"},
      {{"--no-window=yes"}, 2, "tallowmere: --no-window takes no value"},
      {{"--serve"}, 2, "tallowmere: --serve needs a folder"},
      {{"--serve="}, 2, "tallowmere: --serve needs a folder"},
      {{"--serve", "--no-window"}, 2, "tallowmere: --serve needs a folder"},
      {{"--serve", "site", "--port"}, 2, "tallowmere: --port needs a port number"},
      {{"--serve", "site", "--bind"}, 2, "tallowmere: --bind needs an IP address"},
      {{"--port", "8000"}, 2, "tallowmere: --port goes with --serve DIR"},
      {{"--bind", "127.0.0.1", "--no-window"}, 2, "tallowmere: --bind goes with --serve DIR"},
      {{"--serve", "site", "--port", "0"}, 1,
       "tallowmere: --port 0: not a port (a whole number from 1 to 65535)"},
      {{"--serve", "site", "--port", "65536"}, 1,
       "tallowmere: --port 65536: not a port (a whole number from 1 to 65535)"},
      {{"--serve", "site", "--port", "-1"}, 1,
       "tallowmere: --port -1: not a port (a whole number from 1 to 65535)"},
      {{"--serve", "site", "--port", "80.5"}, 1,
       "tallowmere: --port 80.5: not a port (a whole number from 1 to 65535)"},
      {{"--serve", "site", "--port", "123456"}, 1,
       "tallowmere: --port 123456: not a port (a whole number from 1 to 65535)"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto arg : c.args) shown.append(arg).append(" ");
    SCOPED_TRACE(shown);
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, Action::kRefuse);
    // The status is compared apart from the text, since a caller's script sees only the number.
    EXPECT_EQ(line.exitStatus, c.status);
    EXPECT_EQ(line.problem, c.problem);
  }
}

}  // namespace
}  // namespace tallowmere
