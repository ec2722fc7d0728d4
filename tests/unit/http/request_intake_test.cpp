#include "http/request_intake.h"

#include <gtest/gtest.h>

#include "server/load_defaults.h"
#include "support/server_fixture.h"

namespace tallowmere {
namespace {

using testing::ServerFixture;

const std::string kPage400 = "HTTP/1.0 400 Bad Request\r\n\r\nbad";

TEST(RequestIntake, MethodTestNeedsMoreThanFourCharacters) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  f.Arrive(Index, "PUT");
  EXPECT_EQ(f.sockets.slots[Index].sent, "");  // three characters: not judged yet
  f.Arrive(Index, " /x");
  EXPECT_EQ(f.sockets.slots[Index].sent, kPage400);
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
  EXPECT_EQ(f.Slot(Index).Phase, kPhaseOnePiece);
  // One answer per connection: what comes later is dropped, and is no sign of life.
  EXPECT_TRUE(f.sockets.slots[Index].inputEnded);
  f.Slot(Index).IdleSeconds = 17;
  f.Arrive(Index, "more");
  EXPECT_EQ(f.sockets.slots[Index].sent, kPage400);
  EXPECT_EQ(f.Slot(Index).IdleSeconds, 17);
}

TEST(RequestIntake, HeadArrivingInSmallPiecesIsAcceptedAndOtherMethodsAreNot) {
  ServerFixture f;
  f.folder.Write("www/a.txt", "A");
  const int16_t Index = f.Connect();
  for (const char* piece : {"H", "EA", "D", " /a.txt HTTP/1.0\r\n", "\r\n"}) {
    EXPECT_EQ(f.sockets.slots[Index].sent, "") << "refused before " << piece;
    f.Arrive(Index, piece);
  }
  f.Drain();
  const std::string& sent = f.sockets.slots[Index].sent;
  EXPECT_TRUE(sent.starts_with("HTTP/1.0 200 Ok\r\n")) << sent;
  EXPECT_TRUE(sent.ends_with("Content-Length: 1\r\n\r\n")) << sent;  // the head alone

  // HEAD in any case, like GET; a longer word or another method is refused; a HEAD that is
  // refused (too long) gets the head of the bad-request page alone.
  EXPECT_TRUE(f.Exchange("hEaD /a.txt HTTP/1.0\r\n\r\n").ends_with("Content-Length: 1\r\n\r\n"));
  EXPECT_EQ(f.Exchange("HEADER /a.txt HTTP/1.0\r\n\r\n"), kPage400);
  EXPECT_EQ(f.Exchange("POST /a.txt HTTP/1.0\r\n\r\n"), kPage400);
  EXPECT_EQ(f.Exchange("HEAD /" + std::string(20001, 'x')), "HTTP/1.0 400 Bad Request\r\n\r\n");
}

TEST(RequestIntake, AnyCaseOfGetPassesAndTheLengthLimitIsTwentyThousand) {
  ServerFixture f;
  f.folder.Write("www/a.txt", "A");
  const std::string head = "gEt /a.txt HTTP/1.0\r\nX-Pad: ";
  std::string at = head + std::string(20000 - head.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(at.size(), 20000u);
  EXPECT_EQ(f.Exchange(at).substr(0, 17), "HTTP/1.0 200 Ok\r\n");
  std::string over = head + std::string(20001 - head.size() - 4, 'p') + "\r\n\r\n";
  EXPECT_EQ(f.Exchange(over), kPage400);
  // Incomplete, but already too long.
  EXPECT_EQ(f.Exchange("GET /" + std::string(20001, 'x')), kPage400);
}

TEST(RequestIntake, DispatchWaitsForTheTextToEndWithAnEmptyLine) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /nothing HTTP/1.0\r\n\r\nbody");
  EXPECT_EQ(f.sockets.slots[Index].sent, "");
  f.Arrive(Index, "\r\n\r\n");
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Index].sent, "HTTP/1.0 404 Not Found\r\n\r\nmissing");
  // The bare empty line is dispatched like a complete request: its empty path names the site
  // folder without a trailing slash, and without a Host the location is the path alone.
  EXPECT_EQ(f.Exchange("\r\n\r\n"), "HTTP/1.0 302 Redirected\r\nLocation: /\r\n\r\n/");
}

TEST(RequestIntake, ReloadPrefixReloadsAndAnswersExactly) {
  ServerFixture f;
  f.folder.Write("options/sockets.dat", "6\r\n");
  const std::string answer = f.Exchange("GET /reload-now?x HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer,
            "HTTP/1.0 200 Ok\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Type: TEXT/PLAIN\r\n\r\nRELOAD COMPLETE.");
  EXPECT_EQ(f.server->SocketCount, 6);
  EXPECT_TRUE(f.sockets.Exists(6));
  // Under HEAD the reload target is an ordinary target: nothing is reloaded.
  f.folder.Write("options/sockets.dat", "9\r\n");
  EXPECT_EQ(f.Exchange("HEAD /reload-now HTTP/1.0\r\n\r\n"), "HTTP/1.0 404 Not Found\r\n\r\n");
  EXPECT_EQ(f.server->SocketCount, 6);
  // The prefix compares with regard to case.
  EXPECT_EQ(f.Exchange("GET /RELOAD-now HTTP/1.0\r\n\r\n"), "HTTP/1.0 404 Not Found\r\n\r\nmissing");
}

TEST(RequestIntake, EmptyReloadPrefixSwitchesTheReloadOff) {
  ServerFixture f;
  f.folder.Write("options/reload.dat", "\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.Exchange("GET /x HTTP/1.0\r\n\r\n"), "HTTP/1.0 404 Not Found\r\n\r\nmissing");
}

const std::string kIconHead =
    "HTTP/1.0 200 Ok\r\nCache-Control: max-age=500\r\nConnection: close\r\n"
    "Content-Type: image/gif\r\n\r\n";

TEST(RequestIntake, IconsComeFromTheIconFolderOnly) {
  ServerFixture f;
  f.folder.Write("options/secret.txt", "SECRET");
  f.folder.Write("www/page.gif", "PAGE");
  struct Case {
    const char* line;
    std::string body;
  };
  const Case cases[] = {
      {"GET /?WS=Folder.gif HTTP/1.0", "GIF89a-folder"},
      {"GET /?WS=binary.GIF HTTP/1.0", "GIF89a-binary"},  // names match without regard to case
      {"GET /?WS=..\\secret.txt HTTP/1.0", ""},
      {"GET /?WS=../secret.txt HTTP/1.0", ""},
      {"GET /?WS=.. HTTP/1.0", ""},
      {"GET /?WS=. HTTP/1.0", ""},
      {"GET /?WS=*.gif HTTP/1.0", ""},
      {"GET /?WS=Fold?r.gif HTTP/1.0", ""},
      {"GET /?WS= HTTP/1.0", ""},
      {"GET /?WS=missing.gif HTTP/1.0", ""},
      {"GET /?WS=Folder.gif", ""},  // the name runs on to the end of the text
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.Exchange(std::string(c.line) + "\r\n\r\n"), kIconHead + c.body) << c.line;
  EXPECT_EQ(f.Exchange("HEAD /?WS=Folder.gif HTTP/1.0\r\n\r\n"), kIconHead);
  // The prefix is case-sensitive: this one goes to target resolution.
  EXPECT_EQ(f.Exchange("GET /?ws=Folder.gif HTTP/1.0\r\n\r\n").substr(0, 36),
            "HTTP/1.0 200 Ok\r\nConnection: close\r\n");
}

TEST(RequestIntake, ACompleteRequestGetsOneAnswerWhateverFollows) {
  // Each first request is answered once; the second complete request on the same connection,
  // or more junk, is dropped unanswered (no second reload, icon or Page400).
  struct Case {
    const char* first;
    std::string answerStart;
  };
  const Case cases[] = {
      {"GET /?WS=Folder.gif HTTP/1.0\r\n\r\n", kIconHead + "GIF89a-folder"},
      {"GET /reload-now HTTP/1.0\r\n\r\n", "HTTP/1.0 200 Ok\r\n"},
      {"GET /nothing HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\n\r\nmissing"},
      {"POST / HTTP/1.0\r\n\r\n", kPage400},
  };
  for (const Case& c : cases) {
    ServerFixture f;
    const int16_t Index = f.Connect();
    f.Arrive(Index, c.first);
    EXPECT_EQ(f.Slot(Index).RequestSeconds, -1) << c.first;  // the request deadline is over
    const std::string once = f.sockets.slots[Index].sent;
    for (const char* later : {"GET /?WS=Folder.gif HTTP/1.0\r\n\r\n", "GET /reload-now HTTP/1.0\r\n\r\n", "junk"})
      f.Arrive(Index, later);
    f.Drain();
    const std::string& sent = f.sockets.slots[Index].sent;
    EXPECT_EQ(sent.substr(0, c.answerStart.size()), c.answerStart) << c.first;
    EXPECT_EQ(sent, once) << c.first;
    EXPECT_EQ(f.Slot(Index).Request, c.first) << c.first;
  }
}

}  // namespace
}  // namespace tallowmere
