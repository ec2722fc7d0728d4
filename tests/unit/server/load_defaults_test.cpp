/*
 * Loads a server's settings from small option files in a temporary folder and checks what lands in
 * its fields, labels, sockets and logs. ServerFixture hands over a server that has already loaded
 * once, so a LoadDefaults call in these tests is a reload, and logs/main.log already holds one set
 * of lines. Most tests rewrite an option file, load again and compare. The sockets are a fake,
 * which lets a test refuse a port, count binds or take IPv6 away. Fatal cases run as death tests,
 * and those about start-up build their server by hand and call Form_Load.
 */
#include "server/load_defaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connections/slot_events.h"
#include "support/server_fixture.h"

namespace tallowmere {
namespace {

using testing::ServerFixture;

// Compared byte for byte and in this order. Two tests below also look for "Creating Sockets." and
// "Booting Incomming Socket" by their text to slip an extra line in beside them, so a change of
// wording has to be made there too.
const char* const kLoadLines[] = {
    "Loaded Log Info; Loading Port", "Loading Sockets",          "Loading Reload String",
    "Loading \"Index\" Page Names",  "Loading MIME types",       "Loading Domains",
    "Loading BAD REQUEST page",      "Loading FourOhFour Page",  "Creating Sockets.",
    "Booting Incomming Socket",      "Bootstrapped Load Completed."};

std::string ElevenLines() {
  std::string text;
  for (const char* line : kLoadLines) text.append(line).append("\r\n");
  return text;
}

TEST(LoadDefaults, StartUpReadsEveryFileAndWritesElevenLines) {
  ServerFixture f;
  Server& s = *f.server;
  EXPECT_EQ(f.folder.Read("logs/main.log"), ElevenLines());
  EXPECT_EQ(s.ListenPort, 8080);
  EXPECT_EQ(s.SocketCount, 4);
  EXPECT_EQ(s.ReloadString, "/reload-now");
  EXPECT_EQ(s.DefaultPageCount, 2);
  EXPECT_EQ(s.DefaultPages[1], "index.htm");
  // Extensions and domain names are stored in upper case, whatever case the lookups use.
  EXPECT_EQ(s.MimeExtensions[0], "HTML");
  EXPECT_EQ(s.MimeTypes[2], "application/octet-stream");
  EXPECT_EQ(s.MimeTypes[3], "");
  EXPECT_EQ(s.DomainNames[1], "OTHER.TEST");
  EXPECT_EQ(s.DomainFolders[1], "other");
  EXPECT_EQ(s.Page400, "HTTP/1.0 400 Bad Request\r\n\r\nbad");
  EXPECT_EQ(s.NextSlot, 1);
  EXPECT_EQ(f.sockets.boundPort, 8080);
  EXPECT_TRUE(f.sockets.listening);
  // Slots count from 1, so a pool of four is 1 to 4 and slot 5 must not exist. -1 is the idle
  // value of a slot that has not been used yet.
  for (int16_t i = 1; i <= 4; ++i) {
    EXPECT_TRUE(f.sockets.Exists(i));
    EXPECT_EQ(s.Slots[i].IdleSeconds, -1);
  }
  EXPECT_FALSE(f.sockets.Exists(5));
  EXPECT_EQ(s.Labels.lblPort, "8080");
  EXPECT_EQ(s.Labels.lblSockets, "4");
  EXPECT_EQ(s.Labels.lblLogToFile, "Yes");
  EXPECT_EQ(s.Labels.lblLockLog, "No");
  EXPECT_EQ(s.Labels.lblReferLog, "No");
  EXPECT_EQ(s.Labels.lblCurrentConnections, "xx");
}

struct LogInfoCase {
  const char* text;
  const char* logToFile;
  const char* lockLog;
  const char* referLog;
};

class LogInfo : public ::testing::TestWithParam<LogInfoCase> {};

// Fields are compared as numbers, so "1.0" means yes while 2 and -1 mean no, and a line end
// separates fields as a comma does. Start-up has already set the first label to "Yes", so the
// empty file also shows that a missing field is reset to "No" and does not keep its earlier value.
TEST_P(LogInfo, OnlyTheValueOneMeansYes) {
  ServerFixture f;
  f.folder.Write("options/loginfo.dat", GetParam().text);
  LoadDefaults(*f.server);
  EXPECT_EQ(f.server->Labels.lblLogToFile, GetParam().logToFile);
  EXPECT_EQ(f.server->Labels.lblLockLog, GetParam().lockLog);
  EXPECT_EQ(f.server->Labels.lblReferLog, GetParam().referLog);
}

INSTANTIATE_TEST_SUITE_P(Table, LogInfo,
                         ::testing::Values(LogInfoCase{"1,0,1", "Yes", "No", "Yes"},
                                           LogInfoCase{"1\r\n0\r\n1\r\n", "Yes", "No", "Yes"},
                                           LogInfoCase{"1.0,2,-1", "Yes", "No", "No"},
                                           LogInfoCase{"yes,0,1", "No", "No", "Yes"},
                                           LogInfoCase{"1", "Yes", "No", "No"},  // fields missing
                                           LogInfoCase{"", "No", "No", "No"}));

TEST(LoadDefaults, HeldLogWithLoggingOffIsCreatedAndStaysEmpty) {
  ServerFixture f;
  // Start-up has written this file already; it goes first so that its presence afterwards can only
  // come from the load under test.
  f.folder.Remove("logs/main.log");
  f.folder.Write("options/loginfo.dat", "0,1,0\r\n");
  LoadDefaults(*f.server);
  EXPECT_TRUE(f.server->Log.Held());
  EXPECT_TRUE(std::filesystem::exists(f.folder.Path() / "logs/main.log"));
  EXPECT_EQ(f.folder.Read("logs/main.log"), "");
  // A later load that reads the held log off closes it.
  f.folder.Write("options/loginfo.dat", "1,0,0\r\n");
  LoadDefaults(*f.server);
  EXPECT_FALSE(f.server->Log.Held());
  // One set only: the load before wrote nothing, since logging was off.
  EXPECT_EQ(f.folder.Read("logs/main.log"), ElevenLines());
}

TEST(LoadDefaults, HeldLogCollectsTheLinesOfEveryLoad) {
  ServerFixture f;
  f.folder.Write("options/loginfo.dat", "1,1,0\r\n");
  LoadDefaults(*f.server);
  LoadDefaults(*f.server);
  // The log is let go before the file is read, so the comparison does not rest on what a held log
  // may not have written yet.
  f.server->Log.Release();
  // The first set comes from the fixture's start-up, the other two from the loads above.
  EXPECT_EQ(f.folder.Read("logs/main.log"), ElevenLines() + ElevenLines() + ElevenLines());
}

TEST(LoadDefaults, PortsAreRoundedHalfToEven) {
  ServerFixture f;
  // Both values lie exactly between two ports, and the tie goes to the even one: 80.5 gives 80 and
  // 81.5 gives 82. Rounding half up would give 81 for the first, which is why one value alone
  // would not be enough.
  f.folder.Write("options/port.dat", "80.5\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.server->ListenPort, 80);
  f.folder.Write("options/port.dat", "81.5\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.server->ListenPort, 82);
  EXPECT_EQ(f.server->Labels.lblPort, "82");
}

TEST(LoadDefaults, TablesStopAtTheirLimitsAndKeepTheLastEntryEmpty) {
  ServerFixture f;
  std::string names, mime, domains;
  // Each file holds more rows than its table takes: 300 names and domains against 255 usable
  // entries, 1100 types against 1023. The surplus must be dropped without touching the final
  // entry, index 255 or 1023, which stays empty.
  for (int i = 0; i < 300; ++i) names += "page" + std::to_string(i) + ".html\r\n";
  for (int i = 0; i < 1100; ++i) mime += "e" + std::to_string(i) + ",t/" + std::to_string(i) + "\r\n";
  for (int i = 0; i < 300; ++i) domains += "h" + std::to_string(i) + ",f" + std::to_string(i) + "\r\n";
  f.folder.Write("options/defaults.dat", names);
  f.folder.Write("options/mime.dat", mime);
  f.folder.Write("options/domains.dat", domains);
  LoadDefaults(*f.server);
  Server& s = *f.server;
  EXPECT_EQ(s.DefaultPageCount, 255);
  EXPECT_EQ(s.DefaultPages[254], "page254.html");
  EXPECT_EQ(s.DefaultPages[255], "");
  EXPECT_EQ(s.MimeTypes[1022], "t/1022");
  EXPECT_EQ(s.MimeTypes[1023], "");
  // The file says "e500" and the lookup "E500": the index ignores case.
  EXPECT_EQ(s.MimeIndex.Find("E500"), "t/500");
  EXPECT_EQ(s.MimeIndex.Find("e1099"), "t/1022");  // not loaded: the last entry answers
  EXPECT_EQ(s.DomainNames[254], "H254");
  EXPECT_EQ(s.DomainNames[255], "");
}

TEST(LoadDefaults, FieldsPairAcrossLinesAndQuotesKeepBlanksAndCommas) {
  ServerFixture f;
  // Fields run on across line ends, so "htm" and "text/html" on separate lines still make one
  // pair, and two page names on one line count as two entries. "007" has to stay text, as reading
  // it as a number would lose its zeros.
  f.folder.Write("options/mime.dat", "htm\r\ntext/html\r\n007,x/seven\r\n");
  f.folder.Write("options/defaults.dat", "index.html,index.htm\r\n");
  // The quotes keep the comma and the blank inside one field; without them the string would end at
  // the comma.
  f.folder.Write("options/reload.dat", "\"/re load, now\"\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.server->MimeExtensions[0], "HTM");
  EXPECT_EQ(f.server->MimeTypes[0], "text/html");
  EXPECT_EQ(f.server->MimeExtensions[1], "007");
  EXPECT_EQ(f.server->DefaultPageCount, 2);
  EXPECT_EQ(f.server->ReloadString, "/re load, now");
}

TEST(LoadDefaults, ReloadRewritesFromTheStartAndKeepsLeftovers) {
  ServerFixture f;
  f.folder.Write("options/mime.dat", "a,t/a\r\nb,t/b\r\nc,t/c\r\nd,t/d\r\n");
  LoadDefaults(*f.server);
  // Two rows over four: entries 0 and 1 are overwritten, while C and D stay from the load before.
  f.folder.Write("options/mime.dat", "x,t/x\r\ny,t/y\r\n");
  LoadDefaults(*f.server);
  Server& s = *f.server;
  EXPECT_EQ(s.MimeExtensions[0], "X");
  EXPECT_EQ(s.MimeExtensions[1], "Y");
  EXPECT_EQ(s.MimeExtensions[2], "C");
  EXPECT_EQ(s.MimeTypes[3], "t/d");
  // File answers see the reloaded table, leftovers and all.
  EXPECT_EQ(s.MimeIndex.Find("x"), "t/x");
  EXPECT_EQ(s.MimeIndex.Find("c"), "t/c");
  // "a" was overwritten by "x", so it is now an unknown extension and gets the type of the last
  // filled entry, the leftover "d".
  EXPECT_EQ(s.MimeIndex.Find("a"), "t/d");
}

TEST(LoadDefaults, ReloadGrowsThePoolAndLeavesLiveCountdownsAlone) {
  ServerFixture f;
  f.folder.Write("options/sockets.dat", "5\r\n");
  LoadDefaults(*f.server);
  const int16_t Index = f.Connect();
  // Serves as a mark on the live socket: if the reload replaced or reset it, the text would be
  // gone.
  f.sockets.slots[Index].sent = "kept";
  f.folder.Write("options/sockets.dat", "8\r\n");
  LoadDefaults(*f.server);
  for (int16_t i = 6; i <= 8; ++i) EXPECT_TRUE(f.sockets.Exists(i));
  EXPECT_EQ(f.sockets.State(Index), sckConnected);
  EXPECT_EQ(f.sockets.slots[Index].sent, "kept");
  EXPECT_EQ(f.Slot(Index).IdleSeconds, 300);  // still timed: a reload never makes a slot immortal
  for (int16_t i = 6; i <= 8; ++i) EXPECT_EQ(f.Slot(i).IdleSeconds, -1);  // new, never used
}

// On a reload a refused port is only logged, because the listener on the old port is still there
// to carry on. At start-up there is none, and the same refusal ends the program, as the last test
// shows.
TEST(LoadDefaults, ReloadOnABusyPortLogsAndKeepsTheOldPort) {
  ServerFixture f;
  f.sockets.refusedPorts.push_back(9090);
  f.folder.Write("options/port.dat", "9090\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.server->ListenPort, 8080);
  EXPECT_EQ(f.sockets.boundPort, 8080);
  EXPECT_TRUE(f.sockets.listening);
  EXPECT_EQ(f.server->Labels.lblPort, "8080");
  // The leading line end in the search makes sure the message starts a line of its own.
  EXPECT_NE(f.folder.Read("logs/main.log").find("\r\nCould not listen on port 9090\r\n"),
            std::string::npos);
}

TEST(LoadDefaults, ReloadKeepsAListenerOnTheSamePortAndMovesToANewOne) {
  ServerFixture f;
  // Taken after start-up, so the checks count only the binds made by the reloads below.
  const int binds = f.sockets.binds;
  LoadDefaults(*f.server);
  EXPECT_EQ(f.sockets.binds, binds);  // its waiting clients stay in the backlog
  EXPECT_TRUE(f.sockets.listening);
  f.folder.Write("options/port.dat", "8081\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.sockets.binds, binds + 1);
  EXPECT_EQ(f.sockets.boundPort, 8081);
  EXPECT_TRUE(f.sockets.listening);
}

TEST(LoadDefaults, AnAbsentEmptyOrDefaultHttpFileChangesNothing) {
  // nullptr leaves the file out altogether, while "" writes an empty one; both must give the
  // defaults.
  const char* const texts[] = {nullptr, "", "\r\n", "keepalive,0\r\nipv6,0\r\naccesslog,0\r\n"};
  for (const char* text : texts) {
    SCOPED_TRACE(text ? text : "absent");
    ServerFixture f;
    if (text) f.folder.Write("options/http.dat", text);
    LoadDefaults(*f.server);
    EXPECT_EQ(f.server->Http, HttpOptions{});
    EXPECT_FALSE(f.server->Access.Taking());
    // One set from start-up and one from the reload, with no extra line about the http file.
    EXPECT_EQ(f.folder.Read("logs/main.log"), ElevenLines() + ElevenLines());
  }
}

TEST(LoadDefaults, AReloadWithAnInvalidHttpFileLogsItAndKeepsThePreviousSettings) {
  ServerFixture f;
  f.folder.Write("options/http.dat", "keepalive,5\r\nipv6,1\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.server->Http, (HttpOptions{5, true, false}));

  f.folder.Write("options/http.dat", "keepalive,3601\r\n");
  // Changed in the same load as the bad http file, to show that the refusal covers that file's
  // settings alone.
  f.folder.Write("options/404.dat", "HTTP/1.0 404 Not Found\r\n\r\nnew");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.server->Http, (HttpOptions{5, true, false}));
  EXPECT_EQ(f.server->Page404, "HTTP/1.0 404 Not Found\r\n\r\nnew") << "the rest still loads";
  std::string refused;
  for (const char* line : kLoadLines) {
    // The refusal is logged after the option files have been read and before the sockets are set
    // up. The backslash in the file name appears in the log as the four characters \x5C.
    if (std::string_view(line) == "Creating Sockets.")
      refused += "The file \"options\\x5Chttp.dat\" holds an invalid value (keepalive,3601: not a "
                 "whole number from 0 to 3600); the previous settings stay\r\n";
    refused.append(line).append("\r\n");
  }
  EXPECT_EQ(f.folder.Read("logs/main.log"), ElevenLines() + ElevenLines() + refused);

  // A missing file is not treated like an invalid one: it gives the defaults and does not keep the
  // {5, true, false} held until now.
  f.folder.Remove("options/http.dat");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.server->Http, HttpOptions{}) << "without the file, the defaults";
}

TEST(LoadDefaults, Ipv6ListensOnTheDualStackOrSaysOnceWhyNot) {
  ServerFixture f;
  // An empty address stands for the IPv4 listener, "::" for the one that takes both families.
  ASSERT_EQ(f.sockets.boundAddress, "");
  const int binds = f.sockets.binds;
  f.folder.Write("options/http.dat", "ipv6,1\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.sockets.boundAddress, "::") << "the same port, but another socket";
  EXPECT_EQ(f.sockets.binds, binds + 1);
  LoadDefaults(*f.server);
  EXPECT_EQ(f.sockets.binds, binds + 1) << "unchanged: kept, with its backlog";
  f.folder.Write("options/http.dat", "ipv6,0\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.sockets.boundAddress, "");
  // Going back to IPv4 changes the address and so needs one more bind, although the port is still
  // the same.
  EXPECT_EQ(f.sockets.binds, binds + 2);

  // A machine without IPv6 listens on IPv4 as before, and the log says so in one line.
  f.sockets.dualStack = false;
  // Clears the lines of the loads above, so that the file compared below holds this load's lines
  // alone.
  f.folder.Remove("logs/main.log");
  f.folder.Write("options/http.dat", "ipv6,1\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.sockets.boundAddress, "");
  EXPECT_TRUE(f.sockets.listening);
  std::string expected;
  for (const char* line : kLoadLines) {
    expected.append(line).append("\r\n");
    // The notice follows the line about the listening socket, since only the attempt to open it
    // shows that IPv6 is not there.
    if (std::string_view(line) == "Booting Incomming Socket")
      expected += "IPv6 is not available here; listening on IPv4 only\r\n";
  }
  EXPECT_EQ(f.folder.Read("logs/main.log"), expected);
}

TEST(LoadDefaults, TheAccessLogFollowsEveryLoadAndEachTickWritesIt) {
  ServerFixture f;
  f.folder.Write("options/http.dat", "accesslog,1\r\n");
  LoadDefaults(*f.server);
  f.server->Access.Append("one");
  EXPECT_EQ(f.folder.Read("logs/access.log"), "");
  // The tick is called by hand, so the test needs no clock and no waiting.
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.folder.Read("logs/access.log"), "one\n");

  // Rotation: move the log away, reload, and the next line starts a fresh file.
  std::filesystem::rename(f.folder.Path() / "logs/access.log",
                          f.folder.Path() / "logs/access.log.1");
  // Appended after the move but before the reload. The load itself writes the waiting lines to the
  // file still open, now access.log.1, before it reopens the log, so "two" is neither lost nor put
  // into the new file.
  f.server->Access.Append("two");
  LoadDefaults(*f.server);
  f.server->Access.Append("three");
  tmrSecond_Timer(*f.server);
  EXPECT_EQ(f.folder.Read("logs/access.log.1"), "one\ntwo\n");
  EXPECT_EQ(f.folder.Read("logs/access.log"), "three\n");

  // Switched off, the log takes nothing more; a refused reload keeps it on.
  f.folder.Write("options/http.dat", "accesslog,2\r\n");
  // 2 is not a valid value, so the load keeps the previous settings, and with them the access log.
  LoadDefaults(*f.server);
  EXPECT_TRUE(f.server->Access.Taking());
  f.folder.Write("options/http.dat", "accesslog,0\r\n");
  LoadDefaults(*f.server);
  EXPECT_FALSE(f.server->Access.Taking());
}

using LoadDefaultsDeathTest = ::testing::Test;

TEST_F(LoadDefaultsDeathTest, MissingOrInvalidFilesEndTheProgramWithTheFatalMessage) {
  // The fast style forks and runs the statement at once in the child, which therefore starts with
  // the server and files the parent has just prepared.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* file;
    const char* content;  // nullptr: remove it; "/dir": make it a folder
    const char* message;
  };
  // A folder in a file's place is reported like a missing file, not as an invalid value. 70000 and
  // 0 lie on either side of the valid ports, and 1024 sockets are refused outright, not cut down
  // to a smaller pool.
  const Case cases[] = {
      {"options/404.dat", nullptr,
       "Fatal Error.  The file \"options\\404.dat\" Could not be located; Program Closing."},
      {"options/mime.dat", nullptr,
       "Fatal Error.  The file \"options\\mime.dat\" Could not be located; Program Closing."},
      {"options/port.dat", "/dir",
       "Fatal Error.  The file \"options\\port.dat\" Could not be located; Program Closing."},
      {"options/port.dat", "70000\r\n",
       "Fatal Error.  The file \"options\\port.dat\" holds an invalid value; Program Closing."},
      {"options/port.dat", "0\r\n",
       "Fatal Error.  The file \"options\\port.dat\" holds an invalid value; Program Closing."},
      {"options/sockets.dat", "1024\r\n",
       "Fatal Error.  The file \"options\\sockets.dat\" holds an invalid value; Program Closing."},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so that a file spoiled by one case is whole again for the next.
    ServerFixture f;
    if (c.content == nullptr) {
      f.folder.Remove(c.file);
    } else if (std::string(c.content) == "/dir") {
      f.folder.Remove(c.file);
      std::filesystem::create_directories(f.folder.Path() / c.file);
    } else {
      f.folder.Write(c.file, c.content);
    }
    // The exit happens in the child process, so the loop goes on with the next case. HasSubstr
    // takes the message literally, whereas a regular expression would give its dots and
    // backslashes a meaning of their own.
    EXPECT_EXIT(LoadDefaults(*f.server), ::testing::ExitedWithCode(1),
                ::testing::HasSubstr(c.message))
        << c.file;
  }
}

TEST_F(LoadDefaultsDeathTest, AStartUpWithAnInvalidHttpFileEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const char* text : {"keepalive,3601\r\n", "ipv6,yes\r\n", "frob,1\r\n", "keepalive"}) {
    SCOPED_TRACE(text);
    // Built by hand, because ServerFixture has finished its first load by the time a test gets it,
    // and the bad file has to be in place before that load. On a reload the same "keepalive,3601"
    // is only logged, as there are earlier settings to keep.
    testing::TempWorkingFolder folder;
    folder.WriteStandardOptions();
    folder.Write("options/http.dat", text);
    testing::FakeSocketControl sockets;
    Server server(sockets);
    EXPECT_EXIT(Form_Load(server), ::testing::ExitedWithCode(1),
                ::testing::HasSubstr("Fatal Error.  The file \"options\\http.dat\" holds an "
                                     "invalid value; Program Closing."));
  }
}

TEST_F(LoadDefaultsDeathTest, AStartUpOnABusyPortEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "fast");
  testing::TempWorkingFolder folder;
  folder.WriteStandardOptions();
  testing::FakeSocketControl sockets;
  // 8080 is the port the standard options name. It must be refused before Form_Load runs, since
  // that call makes the first attempt to listen.
  sockets.refusedPorts.push_back(8080);
  Server server(sockets);
  EXPECT_EXIT(Form_Load(server), ::testing::ExitedWithCode(1),
              ::testing::HasSubstr("Fatal Error.  Port 8080 could not be opened for listening "
                                   "(Address already in use); Program Closing."));
}

}  // namespace
}  // namespace tallowmere
