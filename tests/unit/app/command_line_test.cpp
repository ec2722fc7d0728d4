// The command line read as text: what each line asks for, and how a line that cannot be used is
// refused.

#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmere {
namespace {

using Action = CommandLine::Action;

// The vector ends with this call, but its views point at string literals, so the text stays valid
// while a test looks at the result.
CommandLine Parse(std::vector<std::string_view> args) { return ParseCommandLine(args); }

// The accepted lines: an option that was not given must leave its default, with port 0 and an
// empty address standing for "not given".
TEST(CommandLine, ReadsWhatEachLineAsksFor) {
  struct Case {
    std::vector<std::string_view> args;
    Action action;
    bool noWindow;
    const char* folder;  // nullptr: no --serve
    int32_t port;
    const char* address;
  };
  // The rows fix how words combine. A repeated option counts the last time: "-p 1 ... -p 2" gives
  // port 2. A bare word is the folder, also after --no-window, which takes no value.
  // "--serve=--odd" names a folder that starts with dashes, which needs the joined form. Help wins
  // over what follows it, so "-h --bogus" is no refusal, while a folder read before --help is
  // still reported.
  const Case cases[] = {
      {{}, Action::kRun, false, nullptr, 0, ""},
      {{"--no-window"}, Action::kRun, true, nullptr, 0, ""},
      {{"--no-window", "extra"}, Action::kRun, true, "extra", 0, ""},
      {{"site", "-p", "8000", "--bind", "localhost"}, Action::kRun, false, "site", 8000,
       "localhost"},
      {{"-p", "1", "--serve", "site", "-p", "2"}, Action::kRun, false, "site", 2, ""},
      {{"site", "--help"}, Action::kHelp, false, "site", 0, ""},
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
    // Joins the words with spaces, so that a failed check names the row it came from.
    for (auto arg : c.args) shown.append(arg).append(" ");
    SCOPED_TRACE(shown);
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, c.action) << line.problem;
    EXPECT_EQ(line.noWindow, c.noWindow);
    EXPECT_EQ(line.serve, c.folder != nullptr);
    // A null folder cannot be compared as text, so it is turned into the empty string the parser
    // must leave.
    EXPECT_EQ(line.serveFolder, c.folder != nullptr ? c.folder : "");
    EXPECT_EQ(line.port, c.port);
    EXPECT_EQ(line.bindAddress, c.address);
  }
}

TEST(CommandLine, ReadsTheOptionsOfAServedFolder) {
  // What each case expects beyond the defaults; every other option must stay at its default.
  struct Expected {
    // Optional, because 0 is a value of its own: "--cache 0" must give 0, but a line without
    // --cache must give no value. Rows name only the fields they change, and designated
    // initializers must follow the order declared here.
    std::optional<int32_t> cacheSeconds = std::nullopt;
    bool dotfiles = false;
    bool followLinks = false;
    bool spa = false;
    bool cors = false;
    std::vector<ExtraHeader> headers = {};
    std::optional<int32_t> workers = std::nullopt;
    const char* tlsCert = "";
    const char* tlsKey = "";
    bool tlsSelfSigned = false;
    std::optional<int32_t> compress = std::nullopt;
    bool quiet = false;
  };
  struct Case {
    std::vector<std::string_view> args;
    Expected expected;
  };
  // Numbers are tried at both ends of their ranges: --cache up to 31536000 (365 days of 86400
  // seconds), --workers 0 and 256, --compress 0 and 2. Leading zeros are plain decimal, so "007"
  // gives 7 and, coming last, replaces 60. Header fields keep their order, repeats and spelling;
  // the name ends at the first colon, so "a: b" can be a value. Blanks around a value go but inner
  // ones stay: "  no-store , private \t" becomes "no-store , private".
  const Case cases[] = {
      {{"site"}, {}},
      {{"site", "--cache", "0"}, {.cacheSeconds = 0}},
      {{"site", "--cache=31536000"}, {.cacheSeconds = 31536000}},
      {{"--cache", "60", "--serve", "site", "--cache", "007"}, {.cacheSeconds = 7}},
      {{"site", "--dotfiles"}, {.dotfiles = true}},
      {{"site", "--follow-links"}, {.followLinks = true}},
      {{"site", "--spa"}, {.spa = true}},
      {{"site", "--cors"}, {.cors = true}},
      {{"site", "--quiet"}, {.quiet = true}},
      {{"--quiet", "--spa", "site", "--cors", "--dotfiles", "--follow-links"},
       {.dotfiles = true, .followLinks = true, .spa = true, .cors = true, .quiet = true}},
      {{"site", "--header", "X-One: 1", "--header=cache-control:  no-store , private \t",
        "--header", "X-One: again", "--header", "X-Empty:"},
       {.headers = {{"X-One", "1"},
                    {"cache-control", "no-store , private"},
                    {"X-One", "again"},
                    {"X-Empty", ""}}}},
      {{"site", "--header", "X-Odd!#$%&'*+-.^_`|~: a: b, \"c\""},
       {.headers = {{"X-Odd!#$%&'*+-.^_`|~", "a: b, \"c\""}}}},
      {{"site", "--workers", "0"}, {.workers = 0}},
      {{"site", "--workers=256"}, {.workers = 256}},
      {{"site", "--tls-cert", "c.pem", "--tls-key=k.pem"}, {.tlsCert = "c.pem", .tlsKey = "k.pem"}},
      {{"site", "--tls-self-signed"}, {.tlsSelfSigned = true}},
      {{"site", "--compress", "0"}, {.compress = 0}},
      {{"site", "--compress=2"}, {.compress = 2}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto arg : c.args) shown.append(arg).append(" ");
    SCOPED_TRACE(shown);
    const CommandLine line = Parse(c.args);
    // ASSERT leaves the whole test, not just this row: after a refusal the checks below would only
    // repeat one failure many times.
    ASSERT_EQ(line.action, Action::kRun) << line.problem;
    EXPECT_TRUE(line.serve);
    EXPECT_EQ(line.serveFolder, "site");
    const Expected& e = c.expected;
    EXPECT_EQ(line.cacheSeconds, e.cacheSeconds);
    EXPECT_EQ(line.dotfiles, e.dotfiles);
    EXPECT_EQ(line.followLinks, e.followLinks);
    EXPECT_EQ(line.spa, e.spa);
    EXPECT_EQ(line.cors, e.cors);
    EXPECT_EQ(line.headers, e.headers);
    EXPECT_EQ(line.workers, e.workers);
    EXPECT_EQ(line.tlsCert, e.tlsCert);
    EXPECT_EQ(line.tlsKey, e.tlsKey);
    EXPECT_EQ(line.tlsSelfSigned, e.tlsSelfSigned);
    EXPECT_EQ(line.compress, e.compress);
    EXPECT_EQ(line.quiet, e.quiet);
  }
}

// The status separates two kinds of refusal: 1 when a number was given but is malformed or out of
// range, 2 for every other row here.
TEST(CommandLine, RefusesOptionsOfAServedFolderItCannotUse) {
  struct Case {
    std::vector<std::string_view> args;
    int status;
    const char* problem;
  };
  // When several options lack a folder, the first one typed is named: "--spa --cors" blames --spa.
  // A following option does not count as a value, so "--cache --spa" lacks its number, yet "-1" is
  // taken as one and refused with status 1. The message puts a space between option and value even
  // for "--cache=1.5", and " 1" is refused with its blank, which is why two spaces appear there.
  const Case cases[] = {
      // Without a folder, in the order they came once --port and --bind are not among them.
      {{"--cache", "5"}, 2, "tallowmere: --cache goes with --serve DIR"},
      {{"--no-window", "--quiet"}, 2, "tallowmere: --quiet goes with --serve DIR"},
      {{"--spa", "--cors"}, 2, "tallowmere: --spa goes with --serve DIR"},
      {{"--header", "X-A: 1"}, 2, "tallowmere: --header goes with --serve DIR"},
      {{"--tls-self-signed"}, 2, "tallowmere: --tls-self-signed goes with --serve DIR"},
      {{"--workers=2", "--dotfiles"}, 2, "tallowmere: --workers goes with --serve DIR"},
      {{"--follow-links"}, 2, "tallowmere: --follow-links goes with --serve DIR"},
      {{"--compress", "1", "--tls-cert", "c", "--tls-key", "k"}, 2,
       "tallowmere: --compress goes with --serve DIR"},
      // Flags without a value, and values left out.
      {{"site", "--quiet=1"}, 2, "tallowmere: --quiet takes no value"},
      {{"site", "--dotfiles=0"}, 2, "tallowmere: --dotfiles takes no value"},
      {{"site", "--cache"}, 2, "tallowmere: --cache needs a number of seconds"},
      {{"site", "--cache", "--spa"}, 2, "tallowmere: --cache needs a number of seconds"},
      {{"site", "--workers="}, 2, "tallowmere: --workers needs a number of threads"},
      {{"site", "--compress"}, 2, "tallowmere: --compress needs 0, 1 or 2"},
      {{"site", "--header"}, 2, "tallowmere: --header needs a field (Name: value)"},
      {{"site", "--tls-cert"}, 2, "tallowmere: --tls-cert needs a certificate file"},
      {{"site", "--tls-key="}, 2, "tallowmere: --tls-key needs a key file"},
      // Numbers out of their ranges, as --port.
      {{"site", "--cache", "31536001"}, 1,
       "tallowmere: --cache 31536001: not a number of seconds (a whole number from 0 to "
       "31536000)"},
      {{"site", "--cache", "-1"}, 1,
       "tallowmere: --cache -1: not a number of seconds (a whole number from 0 to 31536000)"},
      {{"site", "--cache=1.5"}, 1,
       "tallowmere: --cache 1.5: not a number of seconds (a whole number from 0 to 31536000)"},
      {{"site", "--workers", "257"}, 1,
       "tallowmere: --workers 257: not a number of threads (a whole number from 0 to 256)"},
      {{"site", "--workers", "4x"}, 1,
       "tallowmere: --workers 4x: not a number of threads (a whole number from 0 to 256)"},
      {{"site", "--compress", "3"}, 1, "tallowmere: --compress 3: not 0, 1 or 2"},
      {{"site", "--compress", " 1"}, 1, "tallowmere: --compress  1: not 0, 1 or 2"},
      // Fields that could break a head, or that are no field at all; the refusal shows control
      // bytes escaped.
      {{"site", "--header", "X-A b"}, 2,
       "tallowmere: --header X-A b: not a field (Name: value, the name without blanks or "
       "separators, the value on one line)"},
      {{"site", "--header", ": b"}, 2,
       "tallowmere: --header : b: not a field (Name: value, the name without blanks or "
       "separators, the value on one line)"},
      {{"site", "--header", "X A: b"}, 2,
       "tallowmere: --header X A: b: not a field (Name: value, the name without blanks or "
       "separators, the value on one line)"},
      {{"site", "--header", "X-A: 1\r\nSet-Cookie: a=b"}, 2,
       "tallowmere: --header X-A: 1\\x0D\\x0ASet-Cookie: a=b: not a field (Name: value, the "
       "name without blanks or separators, the value on one line)"},
      // HTTPS: a certificate goes with its key, and a made one with neither.
      {{"site", "--tls-cert", "c.pem"}, 2, "tallowmere: --tls-cert and --tls-key go together"},
      {{"site", "--tls-key", "k.pem"}, 2, "tallowmere: --tls-cert and --tls-key go together"},
      {{"site", "--tls-self-signed", "--tls-cert", "c.pem", "--tls-key", "k.pem"}, 2,
       "tallowmere: --tls-self-signed makes its own certificate: not with --tls-cert and "
       "--tls-key"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto arg : c.args) shown.append(arg).append(" ");
    SCOPED_TRACE(shown);
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.action, Action::kRefuse);
    EXPECT_EQ(line.exitStatus, c.status);
    // Compares the whole message, so any change of wording in the parser has to be made in the
    // table too.
    EXPECT_EQ(line.problem, c.problem);
  }
}

TEST(CommandLine, UsageNamesEveryFlagOnLinesThatFitATerminal) {
  for (const char* flag :
       {"--serve", "-p", "--port", "--bind", "--cache", "--dotfiles", "--follow-links", "--spa",
        "--cors", "--header", "--workers", "--tls-cert", "--tls-key", "--tls-self-signed",
        "--compress", "--quiet", "--no-window", "-h", "--help", "--version"}) {
    // The space or comma after the flag keeps a short one from matching inside a longer one: "-p"
    // is also part of "--port", but there an "o" follows.
    const bool named = kUsage.find(std::string(flag) + ' ') != std::string_view::npos ||
                       kUsage.find(std::string(flag) + ',') != std::string_view::npos;
    EXPECT_TRUE(named) << flag;
  }
  std::size_t start = 0;
  std::size_t lines = 0;
  while (start < kUsage.size()) {
    const std::size_t end = kUsage.find('\n', start);
    // Must stop the test: without a final line end, end would be npos, end + 1 would wrap to 0,
    // and the loop would start over forever.
    ASSERT_NE(end, std::string_view::npos) << "the usage ends with a line end";
    // The length leaves out the line end itself, so a line may fill exactly 80 columns.
    EXPECT_LE(end - start, 80u) << kUsage.substr(start, end - start);
    start = end + 1;
    ++lines;
  }
  EXPECT_LE(lines, 30u) << "the usage fits one screen";
}

// Refusals that concern the words themselves, the folder, the port and the address; the options of
// a served folder have their own table above.
TEST(CommandLine, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string_view> args;
    int status;
    const char* problem;
  };
  // "-p" takes its value only as the next word, so "-p8000" and "-p=8000" are unknown options. Two
  // bare folders are refused, and so is one bare with one after --serve, though a repeated --serve
  // is accepted. Without a folder --port is named first, then --bind, whatever the order typed. A
  // missing value is reported under the name used ("-p"), a bad number under "--port". The large
  // numbers catch wrapping: cut to 16 bits, 123456 would pass as 57920, and the last row exceeds
  // even 64 bits.
  const Case cases[] = {
      {{"--bogus"}, 2, "tallowmere: unknown option '--bogus'"},
      {{"--bogus=1"}, 2, "tallowmere: unknown option '--bogus=1'"},
      {{"--no-window", "-x"}, 2, "tallowmere: unknown option '-x'"},
      {{"site", "-p8000"}, 2, "tallowmere: unknown option '-p8000'"},
      {{"site", "-p=8000"}, 2, "tallowmere: unknown option '-p=8000'"},
      {{""}, 2, "tallowmere: unknown option ''"},
      {{"site", "--bogus\x1b[2J"}, 2, "tallowmere: unknown option '--bogus\\x1B[2J'"},
      {{"a", "b"}, 2, "tallowmere: two folders, 'a' and 'b': one is served at a time"},
      {{"a", "--serve", "b"}, 2,
       "tallowmere: 'a': a folder is named either with --serve or on its own"},
      {{"--serve", "a", "b"}, 2,
       "tallowmere: 'b': a folder is named either with --serve or on its own"},
      {{"--no-window=yes"}, 2, "tallowmere: --no-window takes no value"},
      {{"--serve"}, 2, "tallowmere: --serve needs a folder"},
      {{"--serve="}, 2, "tallowmere: --serve needs a folder"},
      {{"--serve", "--no-window"}, 2, "tallowmere: --serve needs a folder"},
      {{"--serve", "site", "--port"}, 2, "tallowmere: --port needs a port number"},
      {{"--serve", "site", "--bind"}, 2, "tallowmere: --bind needs an IP address or host name"},
      {{"site", "-p"}, 2, "tallowmere: -p needs a port number"},
      {{"site", "--port", "-p", "80"}, 2, "tallowmere: --port needs a port number"},
      {{"site", "--bind", "-h"}, 2, "tallowmere: --bind needs an IP address or host name"},
      {{"--port", "8000"}, 2, "tallowmere: --port goes with --serve DIR"},
      {{"--bind", "127.0.0.1", "--no-window"}, 2, "tallowmere: --bind goes with --serve DIR"},
      {{"-p", "8000"}, 2, "tallowmere: --port goes with --serve DIR"},
      {{"--cors", "--bind", "::1", "--port", "1"}, 2, "tallowmere: --port goes with --serve DIR"},
      {{"--cors", "--bind", "::1"}, 2, "tallowmere: --bind goes with --serve DIR"},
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
      {{"site", "-p", "99999999999999999999"}, 1,
       "tallowmere: --port 99999999999999999999: not a port (a whole number from 1 to 65535)"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto arg : c.args) shown.append(arg).append(" ");
    SCOPED_TRACE(shown);
    const CommandLine line = Parse(c.args);
    // The action is checked along with the text, so a row cannot pass on a message alone while the
    // line would still run.
    EXPECT_EQ(line.action, Action::kRefuse);
    EXPECT_EQ(line.exitStatus, c.status);
    EXPECT_EQ(line.problem, c.problem);
  }
}

}  // namespace
}  // namespace tallowmere
