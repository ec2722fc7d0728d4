#include "http/request_intake.h"

#include <gtest/gtest.h>

#include "connections/slot_events.h"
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

TEST(RequestIntake, ARequestEndsAtItsFirstEmptyLineWhateverFollowsIt) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /nothing HTTP/1.0\r\n");
  EXPECT_EQ(f.sockets.slots[Index].sent, "");
  f.Arrive(Index, "\r\nbody");
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Index].sent, "HTTP/1.0 404 Not Found\r\n\r\nmissing");
  EXPECT_TRUE(f.sockets.slots[Index].moreComing) << "the body may still be arriving";
  // Lines that end in LF alone end a request too.
  EXPECT_EQ(f.Exchange("GET /nothing HTTP/1.0\nHost: x\n\n"), "HTTP/1.0 404 Not Found\r\n\r\nmissing");
  // The bare empty line is dispatched like a complete request: its empty path names the site
  // folder without a trailing slash, and without a Host the location is the path alone.
  EXPECT_EQ(f.Exchange("\r\n\r\n"), "HTTP/1.0 302 Redirected\r\nLocation: /\r\n\r\n/");
}

TEST(RequestIntake, FieldsThatCannotBeReadForSureGetThe400PageAndALingeringClose) {
  ServerFixture f;
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /nothing HTTP/1.0\r\nContent-Length : 5\r\n\r\n");
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Index].sent, kPage400);
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
  EXPECT_TRUE(f.sockets.slots[Index].moreComing) << "where it ends is not known";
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

/// How many times `needle` occurs in `text`.
std::size_t Count(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

/// A loaded server with persistent connections on and two small files.
struct KeptFixture : ServerFixture {
  KeptFixture() {
    server->Http.KeepAliveSeconds = 5;
    folder.Write("www/a.txt", "A");
    folder.Write("www/b.txt", "BB");
  }
  /// The queue of slot `Index` has drained: a kept connection reads on, or it closes.
  void Sent(int16_t Index) { www_SendComplete(*server, Index); }
  /// What was sent on slot `Index` since the last call.
  std::string Take(int16_t Index) {
    std::string sent;
    sent.swap(sockets.slots[Index].sent);
    return sent;
  }
};

TEST(RequestIntake, PipelinedRequestsAreAnsweredOneAtATimeInOrder) {
  KeptFixture f;
  const int16_t Index = f.Connect();
  f.Arrive(Index,
           "GET /a.txt HTTP/1.1\r\nHost: site.test\r\n\r\n"
           "GET /b.txt HTTP/1.1\r\nHost: site.test\r\nRange: bytes=1-1\r\n\r\n"
           "GET /a.txt HTTP/1.0\r\n");
  f.Drain();
  std::string first = f.Take(Index);
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 Ok\r\n")) << first;
  EXPECT_TRUE(first.ends_with("Content-Length: 1\r\n\r\nA")) << first;
  EXPECT_EQ(first.find("Content-Range"), std::string::npos) << "the next request's header";
  EXPECT_EQ(f.sockets.slots[Index].resumes, 0) << "nothing more is read meanwhile";
  EXPECT_TRUE(f.sockets.slots[Index].inputHeld);

  f.Sent(Index);
  ASSERT_EQ(f.sockets.slots[Index].resumes, 1);
  EXPECT_TRUE(f.sockets.slots[Index].resumedPending) << "the server holds the next request";
  f.Arrive(Index, "");  // the control's delivery of what waited
  f.Drain();
  const std::string second = f.Take(Index);
  EXPECT_TRUE(second.starts_with("HTTP/1.1 206 Partial Content\r\n")) << second;
  EXPECT_TRUE(second.ends_with("\r\n\r\nB")) << second;

  f.Sent(Index);
  f.Arrive(Index, "Connection: keep-alive\r\n\r\n");
  f.Drain();
  const std::string third = f.Take(Index);
  EXPECT_TRUE(third.starts_with("HTTP/1.0 200 Ok\r\nCache-Control: max-age=500\r\n"
                                "Connection: keep-alive\r\n"))
      << third;
  EXPECT_EQ(f.Slot(Index).Requests, 3);
  f.Sent(Index);
  EXPECT_EQ(f.sockets.State(Index), sckConnected);
  EXPECT_EQ(f.Slot(Index).Request, "");
}

TEST(RequestIntake, AKeptConnectionsRequestsSplitAtEveryByteGetTheSameAnswers) {
  const std::string requests =
      "GET /a.txt HTTP/1.1\r\nHost: site.test\r\n\r\n"
      "\r\n"  // an empty line between requests is passed over
      "HEAD /b.txt HTTP/1.1\r\nHost: site.test\r\n\r\n"
      "GET /missing HTTP/1.1\r\nHost: site.test\r\nConnection: close\r\n\r\n";
  KeptFixture f;
  const int16_t Whole = f.Connect();
  f.Arrive(Whole, requests);
  for (int answer = 0; answer < 3; ++answer) {
    f.Drain();
    f.Sent(Whole);
    f.Arrive(Whole, "");
  }
  const std::string whole = f.sockets.slots[Whole].sent;
  EXPECT_EQ(f.sockets.State(Whole), sckClosed) << "the last one asked to close";
  ASSERT_EQ(Count(whole, "HTTP/1."), 3u) << whole;
  EXPECT_TRUE(whole.ends_with("Content-Length: 2\r\n\r\nHTTP/1.0 404 Not Found\r\n\r\nmissing"))
      << whole;

  const int16_t Split = f.Connect();
  for (const char c : requests) {
    f.Arrive(Split, std::string(1, c));
    f.Drain();
    if (f.Slot(Split).AnswerDone) f.Sent(Split);
  }
  f.Drain();
  EXPECT_EQ(f.sockets.slots[Split].sent, whole);
}

TEST(RequestIntake, ARefusedRequestOnAKeptConnectionClosesIt) {
  KeptFixture f;
  const int16_t Index = f.Connect();
  f.Arrive(Index, "GET /a.txt HTTP/1.1\r\nHost: site.test\r\n\r\nPOST /a.txt HTTP/1.1\r\n\r\n");
  f.Drain();
  f.Take(Index);
  f.Sent(Index);
  f.Arrive(Index, "");
  EXPECT_EQ(f.Take(Index), kPage400);
  EXPECT_EQ(f.Slot(Index).CloseWhenSent, kTrue);
  EXPECT_TRUE(f.sockets.slots[Index].inputEnded);

  // The length limit counts the request alone, not what is pipelined behind it.
  const int16_t Other = f.Connect();
  const std::string pad(15000, 'p');
  f.Arrive(Other, "GET /a.txt HTTP/1.1\r\nX-Pad: " + pad + "\r\n\r\nGET /b.txt HTTP/1.1\r\nX-Pad: " +
                      pad + "\r\n\r\n");
  f.Drain();
  EXPECT_TRUE(f.Take(Other).ends_with("\r\n\r\nA"));
  f.Sent(Other);
  f.Arrive(Other, "");
  f.Drain();
  EXPECT_TRUE(f.Take(Other).ends_with("\r\n\r\nBB"));
  const int16_t Long = f.Connect();
  f.Arrive(Long, "GET /a.txt HTTP/1.1\r\nX-Pad: " + std::string(20000, 'p'));
  EXPECT_EQ(f.Take(Long), kPage400);
}

TEST(RequestIntake, AMissPageKeepsTheConnectionOnlyAsItsTextAsItStandsFramesIt) {
  const std::string framed11 = "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing";
  const std::string framedBoth =
      "HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\nContent-Length: 7\r\n\r\nmissing";
  const std::string unframed = "HTTP/1.1 404 Not Found\r\n\r\nmissing";
  const std::string v11 = "GET /nothing HTTP/1.1\r\nHost: site.test\r\n\r\n";
  const std::string v10 = "GET /nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
  // In turn on one server, as reloads would change the page between requests.
  const struct {
    const std::string& page;
    const std::string& request;
    bool kept;
  } cases[] = {
      {framed11, v11, true},    {framed11, v10, false}, {framed11, v11, true},
      {unframed, v11, false},   {framedBoth, v10, true}, {framedBoth, v11, true},
      {framed11, v10, false},   {unframed, v11, false},
  };
  KeptFixture f;
  for (const auto& c : cases) {
    f.server->Page404 = c.page;
    const int16_t Index = f.Connect();
    f.Arrive(Index, c.request);
    f.Drain();
    EXPECT_EQ(f.Take(Index), c.page) << c.page;
    f.Sent(Index);
    EXPECT_EQ(f.sockets.State(Index) == sckConnected, c.kept) << c.page << "\n" << c.request;
    EXPECT_EQ(f.Slot(Index).Status, 404);
  }
}

}  // namespace
}  // namespace tallowmere
