// A connection's whole life on a fake transport: where a request ends and when it is refused,
// one answer per connection or kept ones in order, the reload, icons, file answers in pieces
// with the pump between, listings one entry a turn (compressed as they stream), and what a
// connection tells its host. No
// socket and no clock: the tests decide when anything that waits resumes, and they must never
// reach a folder outside their own.

#include "connection/connection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/connection_fixture.h"
#include "support/decoded.h"

namespace tallowmere {
namespace {

using testing::ConnectionFixture;

const std::string kPage400 = "HTTP/1.0 400 Bad Request\r\n\r\nbad";
const std::string kPage404 = "HTTP/1.0 404 Not Found\r\n\r\nmissing";

/// How many times `needle` occurs in `text`.
std::size_t Count(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

TEST(ConnectionIntake, TheMethodIsJudgedAfterFourCharactersAndARefusalEndsTheConnection) {
  ConnectionFixture f;
  f.Connect();
  f.Arrive("PUT");
  EXPECT_EQ(f.transport.sent, "");  // three characters: not judged yet
  f.Arrive(" /x");
  EXPECT_EQ(f.transport.sent, kPage400);
  EXPECT_TRUE(f.Done()) << "one answer, then the end";
  EXPECT_TRUE(f.transport.dropping) << "what the client still sends is read and dropped";
  EXPECT_TRUE(f.transport.expectMore) << "where a refused request ends is not known";
  EXPECT_EQ(f.finishes, 1);
}

TEST(ConnectionIntake, HeadInAnyCaseGetsTheHeadAloneAndOtherMethodsAreRefused) {
  ConnectionFixture f;
  f.folder.Write("www/a.txt", "A");
  f.Connect();
  for (const char* piece : {"H", "EA", "D", " /a.txt HTTP/1.0\r\n", "\r\n"}) {
    EXPECT_EQ(f.transport.sent, "") << "answered before " << piece;
    f.Arrive(piece);
  }
  EXPECT_TRUE(f.transport.sent.starts_with("HTTP/1.0 200 Ok\r\n")) << f.transport.sent;
  EXPECT_TRUE(f.transport.sent.ends_with("Content-Length: 1\r\n\r\n")) << "the head alone";
  EXPECT_TRUE(f.Exchange("hEaD /a.txt HTTP/1.0\r\n\r\n").ends_with("Content-Length: 1\r\n\r\n"));
  EXPECT_EQ(f.Exchange("HEADER /a.txt HTTP/1.0\r\n\r\n"), kPage400);
  EXPECT_EQ(f.Exchange("POST /a.txt HTTP/1.0\r\n\r\n"), kPage400);
  // A HEAD that is refused (too long) gets the head of the bad-request page alone.
  EXPECT_EQ(f.Exchange("HEAD /" + std::string(20001, 'x')), "HTTP/1.0 400 Bad Request\r\n\r\n");
}

TEST(ConnectionIntake, AHeadOfTwentyThousandBytesPassesAndOneMoreIsRefused) {
  ConnectionFixture f;
  f.folder.Write("www/a.txt", "A");
  const std::string head = "gEt /a.txt HTTP/1.0\r\nX-Pad: ";
  const std::string at = head + std::string(20000 - head.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(at.size(), 20000u);
  EXPECT_EQ(f.Exchange(at).substr(0, 17), "HTTP/1.0 200 Ok\r\n");
  const std::string over = head + std::string(20001 - head.size() - 4, 'p') + "\r\n\r\n";
  EXPECT_EQ(f.Exchange(over), kPage400);
  // Incomplete, but already too long; and no more than the limit is ever read of it.
  f.Connect();
  f.Arrive("GET /" + std::string(30000, 'x'));
  EXPECT_EQ(f.transport.sent, kPage400);
  EXPECT_GE(f.transport.input.size(), 30005u - 20001u) << "read past the limit";
}

TEST(ConnectionIntake, ARequestEndsAtItsFirstEmptyLineAndWhatFollowsIsDropped) {
  ConnectionFixture f;
  f.Connect();
  f.Arrive("GET /nothing HTTP/1.0\r\n");
  EXPECT_EQ(f.transport.sent, "");
  f.Arrive("\r\nbody GET /?WS=Folder.gif HTTP/1.0\r\n\r\n");
  EXPECT_EQ(f.transport.sent, kPage404) << "one answer per connection";
  EXPECT_TRUE(f.transport.expectMore) << "the client was still sending";
  EXPECT_TRUE(f.Done());
  EXPECT_EQ(f.Exchange("GET /nothing HTTP/1.0\nHost: x\n\n"), kPage404) << "LF line ends";
  // The bare empty line is dispatched like a complete request: its empty path names the site
  // folder without a trailing slash, and without a Host the location is the path alone.
  EXPECT_EQ(f.Exchange("\r\n\r\n"), "HTTP/1.0 302 Redirected\r\nLocation: /\r\n\r\n/");
  // Fields that cannot be read for sure are refused.
  EXPECT_EQ(f.Exchange("GET /nothing HTTP/1.0\r\nContent-Length : 5\r\n\r\n"), kPage400);
  EXPECT_TRUE(f.transport.expectMore);
}

TEST(ConnectionAnswers, ATransportThatIsEncryptedKeepsTheServersOwnLinksOnHttps) {
  ConnectionFixture f;
  f.folder.Write("www/docs/a.txt", "a");
  const std::string request = "GET /docs HTTP/1.0\r\nHost: site.test\r\n\r\n";
  EXPECT_EQ(f.Exchange(request),
            "HTTP/1.0 302 Redirected\r\nLocation: http://site.test/docs/\r\n\r\n"
            "http://site.test/docs/");
  f.transport.secure = true;
  EXPECT_EQ(f.Exchange(request),
            "HTTP/1.0 302 Redirected\r\nLocation: https://site.test/docs/\r\n\r\n"
            "https://site.test/docs/");
}

TEST(ConnectionIntake, AClientThatLeavesBeforeItsAnswerIsOwedNothing) {
  ConnectionFixture f;
  f.Connect();
  f.Arrive("GET /nothing HTT");
  f.transport.EndPeer();
  f.Drain();
  EXPECT_EQ(f.transport.sent, "");
  EXPECT_TRUE(f.Done());
  EXPECT_TRUE(f.transport.ended);
  EXPECT_FALSE(f.transport.expectMore);
}

TEST(ConnectionAnswers, TheReloadRequestReloadsBeforeItsAnswerAndNeverUnderHead) {
  ConnectionFixture f;
  f.folder.Write("options/sockets.dat", "6\r\n");
  EXPECT_EQ(f.Exchange("GET /reload-now?x HTTP/1.0\r\n\r\n"),
            "HTTP/1.0 200 Ok\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Type: TEXT/PLAIN\r\n\r\nRELOAD COMPLETE.");
  EXPECT_EQ(f.reloads, 1);
  EXPECT_EQ(f.config->sockets, 6);
  EXPECT_EQ(f.Exchange("HEAD /reload-now HTTP/1.0\r\n\r\n"), "HTTP/1.0 404 Not Found\r\n\r\n");
  EXPECT_EQ(f.Exchange("GET /RELOAD-now HTTP/1.0\r\n\r\n"), kPage404) << "the prefix keeps its case";
  EXPECT_EQ(f.reloads, 1);
  // An empty prefix switches the reload request off.
  f.folder.Write("options/reload.dat", "\r\n");
  f.Load();
  EXPECT_EQ(f.Exchange("GET /x HTTP/1.0\r\n\r\n"), kPage404);
  EXPECT_EQ(f.reloads, 1);
}

TEST(ConnectionAnswers, IconsComeFromTheIconFolderOnly) {
  const std::string head =
      "HTTP/1.0 200 Ok\r\nCache-Control: max-age=500\r\nConnection: close\r\n"
      "Content-Type: image/gif\r\n\r\n";
  ConnectionFixture f;
  f.folder.Write("options/secret.txt", "SECRET");
  const struct {
    const char* line;
    std::string body;
  } cases[] = {
      {"GET /?WS=Folder.gif HTTP/1.0", "GIF89a-folder"},
      {"GET /?WS=binary.GIF HTTP/1.0", "GIF89a-binary"},  // names match without regard to case
      {"GET /?WS=..\\secret.txt HTTP/1.0", ""},
      {"GET /?WS=../secret.txt HTTP/1.0", ""},
      {"GET /?WS=.. HTTP/1.0", ""},
      {"GET /?WS=*.gif HTTP/1.0", ""},
      {"GET /?WS=Fold?r.gif HTTP/1.0", ""},
      {"GET /?WS= HTTP/1.0", ""},
      {"GET /?WS=missing.gif HTTP/1.0", ""},
      {"GET /?WS=Folder.gif", ""},  // the name runs on to the end of the text
  };
  for (const auto& c : cases) EXPECT_EQ(f.Exchange(std::string(c.line) + "\r\n\r\n"), head + c.body) << c.line;
  EXPECT_EQ(f.Exchange("HEAD /?WS=Folder.gif HTTP/1.0\r\n\r\n"), head);
}

TEST(ConnectionAnswers, ABigFileGoesOutInPiecesWithThePumpBetweenAndExactlyItsLength) {
  ConnectionFixture f;
  const std::string big(600 * 1024, 'b');
  f.folder.Write("www/big.bin", big);
  f.Connect();
  f.Arrive("GET /big.bin HTTP/1.0\r\n\r\n");
  const std::string& sent = f.transport.sent;
  const std::size_t body = sent.find("\r\n\r\n") + 4;
  EXPECT_EQ(sent.substr(body), big);
  EXPECT_EQ(f.transport.pumps, 2) << "three pieces of at most 256 KiB, a pump between each two";
  EXPECT_TRUE(f.Done());
  // A client that goes away mid-transfer ends it: nothing more is sent.
  f.Connect();
  f.transport.Arrive("GET /big.bin HTTP/1.0\r\n\r\n");
  f.transport.RunReady(1);  // the first piece is queued; the second waits for the pump
  f.transport.broken = true;
  f.Drain();
  EXPECT_LT(f.transport.sent.size(), big.size());
  EXPECT_TRUE(f.Done());
}

TEST(ConnectionAnswers, AFileThatShrinksBeforeItsTurnEndsTheConnectionAndNothingStandsIn) {
  ConnectionFixture f;
  f.folder.Write("www/big.bin", std::string(600 * 1024, 'b'));
  f.Connect();
  f.transport.Arrive("GET /big.bin HTTP/1.0\r\n\r\n");
  f.transport.RunReady(1);
  f.folder.Write("www/big.bin", std::string(1000, 'b'));  // the same file, truncated in place
  f.Drain();
  EXPECT_TRUE(f.transport.broken);
  EXPECT_TRUE(f.Done());
  EXPECT_EQ(f.transport.sent.find("HTTP/1.0", 1), std::string::npos);
}

TEST(ConnectionAnswers, AListingSendsOneEntryATurnWithItsNamesEscaped) {
  ConnectionFixture f;
  f.folder.Write("www/list/b.txt", "b");
  f.folder.Write("www/list/A.txt", "a");
  f.folder.Write("www/list/x<y>.txt", "x");
  f.folder.Write("www/list/sub/c.txt", "c");
  const std::string listing = f.Exchange("GET /list/ HTTP/1.0\r\nHost: <h>\r\n\r\n");
  const auto entry = [](const char* link, const char* name, bool file) {
    return std::string("<BR><A HREF=\"") + link + "\"><IMG SRC=\"/?WS=" +
           (file ? "Binary" : "Folder") + ".gif\" BORDER=0>" + name + "</A>\r\n";
  };
  EXPECT_EQ(listing,
            "HTTP/1.0 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Cache-Control: max-age=500\r\n\r\n"
            "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: &lt;h&gt;/list/</H1>\r\n<HR>\r\n" +
                entry(".", ".", false) + entry("..", "..", false) + entry("A.txt", "A.txt", true) +
                entry("b.txt", "b.txt", true) + entry("sub", "sub", false) +
                entry("x%3Cy%3E.txt", "x&lt;y&gt;.txt", true) +
                "<BR><FONT SIZE=-1><I>Served by Tallowmere</I></FONT>\r\n</BODY>\r\n</HTML>");
  EXPECT_EQ(f.transport.pumps, 6) << "a turn of the pump after every entry";
  // A HEAD request gets the head alone.
  EXPECT_EQ(f.Exchange("HEAD /list/ HTTP/1.0\r\n\r\n"),
            "HTTP/1.0 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Cache-Control: max-age=500\r\n\r\n");
}

TEST(ConnectionAnswers, EveryAnswerTheServerBuildsGetsTheDateLineAndTheAddedFields) {
  ConnectionFixture f;
  f.folder.Write("www/a.txt", "A");
  f.folder.Write("www/big.bin", std::string(300 * 1024, 'b'));
  f.folder.Write("www/list/b.txt", "b");
  f.folder.Write("options/http.dat", "cors,1\r\nheader,X-Frame-Options: DENY\r\n");
  f.Load();
  const std::string added = "Access-Control-Allow-Origin: *\r\nX-Frame-Options: DENY\r\n";
  const std::string aFile =
      "Cache-Control: max-age=500\r\nConnection: close\r\nServer: Tallowmere\r\n"
      "Content-Type: text/plain\r\nAccept-Ranges: bytes\r\n";
  const auto dated = [&](std::string_view head) {
    // The status line, the Date line, the head's own fields, the added ones, the empty line.
    const std::size_t status = head.find("\r\n") + 2;
    return std::string(head.substr(0, status)) + f.dateLine +
           std::string(head.substr(status, head.size() - status - 2)) + added + "\r\n";
  };
  f.dateLine = "Date: Fri, 25 Dec 2026 01:02:03 GMT\r\n";
  const std::string first = f.Exchange("GET /a.txt HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(first.starts_with("HTTP/1.0 200 Ok\r\n" + f.dateLine + aFile)) << first;
  EXPECT_TRUE(first.ends_with("\r\n" + added + "\r\nA")) << first;
  // The head is kept for the file version; the second's Date goes in as it is written.
  f.dateLine = "Date: Fri, 25 Dec 2026 01:02:04 GMT\r\n";
  const std::string second = f.Exchange("GET /a.txt HTTP/1.0\r\n\r\n");
  EXPECT_EQ(second.substr(second.find("\r\n") + 2, f.dateLine.size()), f.dateLine);
  EXPECT_EQ(second.size(), first.size());
  // Streamed answers and heads alone too; the redirect's head is all its own fields.
  EXPECT_TRUE(f.Exchange("GET /big.bin HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 200 Ok\r\n" + f.dateLine));
  EXPECT_TRUE(f.Exchange("GET /list/ HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 200 Ok\r\n" + f.dateLine));
  EXPECT_EQ(f.Exchange("HEAD /list HTTP/1.0\r\n\r\n"),
            dated("HTTP/1.0 302 Redirected\r\nLocation: /list/\r\n\r\n"));
  // The configured pages are sent as they were written, whatever is added to the others.
  EXPECT_EQ(f.Exchange("GET /missing HTTP/1.0\r\n\r\n"), kPage404);
  EXPECT_EQ(f.Exchange("PUT /a.txt HTTP/1.0\r\n\r\n"), kPage400);
}

TEST(ConnectionAnswers, TheConsoleGetsALineForEachAnswerOnlyWhenTheSiteAsks) {
  ConnectionFixture f;
  f.folder.Write("www/a.txt", "AAA");
  f.Exchange("GET /a.txt HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(f.consoleLines.empty());
  f.folder.Write("options/http.dat", "consolelog,1\r\n");
  f.Load();
  f.Exchange("GET /a.txt HTTP/1.0\r\n\r\n");
  f.Exchange("POST / HTTP/1.0\r\n\r\n");  // refused as it arrives: a line all the same
  f.Exchange("GET /missing HTTP/1.0\r\n\r\n");
  ASSERT_EQ(f.consoleLines.size(), 3u);
  EXPECT_EQ(f.consoleLines[0], "127.0.0.1 200 3 GET /a.txt HTTP/1.0");
  EXPECT_EQ(f.consoleLines[1], "127.0.0.1 400 3 POST / HTTP/1.0");
  EXPECT_TRUE(f.consoleLines[2].starts_with("127.0.0.1 404 ")) << f.consoleLines[2];
  EXPECT_TRUE(f.consoleLines[2].ends_with(" GET /missing HTTP/1.0")) << f.consoleLines[2];
}

TEST(ConnectionIntake, AServedFolderReadsAnotherMethodWholeAndAnswersIt) {
  ConnectionFixture f;
  f.folder.Write("www/a.txt", "A");
  auto served = std::make_shared<Configuration>(*f.config);
  served->methodNotAllowed = true;
  f.config = served;
  f.Connect();
  for (const char* piece : {"DELE", "TE /a.txt HT", "TP/1.0\r\n"}) {
    f.Arrive(piece);
    EXPECT_EQ(f.transport.sent, "") << "answered before the head was whole";
  }
  f.Arrive("\r\n");
  EXPECT_TRUE(f.transport.sent.starts_with("HTTP/1.0 405 Method Not Allowed\r\nAllow: GET, HEAD\r\n"))
      << f.transport.sent;
  // A text that can be no method is still refused as it arrives.
  EXPECT_EQ(f.Exchange("\x16\x03\x01\x02\x01 TLS"), kPage400);
  EXPECT_EQ(f.Exchange("ABCDEFGHIJKLMNOPQRSTUVWXYZ / HTTP/1.0\r\n\r\n"), kPage400);
}

TEST(ConnectionAnswers, TheAccessAndReferrerLogsGetALineForEachAnswer) {
  ConnectionFixture f;
  f.folder.Write("www/a.txt", "AAA");
  f.folder.Write("options/loginfo.dat", "1,0,1\r\n");
  f.Load();
  f.accessLog = true;
  f.Exchange("GET /a.txt HTTP/1.0\r\nHost: site.test\r\nReferer: http://elsewhere.test/p\r\n\r\n");
  f.Exchange("POST / HTTP/1.0\r\n\r\n");
  ASSERT_EQ(f.accessLines.size(), 2u);
  EXPECT_EQ(f.accessLines[0], "127.0.0.1 200 3 GET /a.txt HTTP/1.0");
  EXPECT_EQ(f.accessLines[1], "127.0.0.1 400 3 POST / HTTP/1.0");
  ASSERT_EQ(f.referrerLines.size(), 1u);
  EXPECT_EQ(f.referrerLines[0], "12-25-2026:01:02:03->site.test\\www\\a.txt   FROM   elsewhere.test/p");
}

/// A connection fixture with persistent connections on.
struct KeptFixture : ConnectionFixture {
  KeptFixture() {
    folder.Write("options/http.dat", "keepalive,5\r\n");
    folder.Write("www/a.txt", "A");
    folder.Write("www/b.txt", "BB");
    Load();
  }
  /// What was sent since the last call.
  std::string Take() { return std::exchange(transport.sent, {}); }
};

TEST(KeptConnection, PipelinedRequestsAreAnsweredOneAtATimeInOrder) {
  KeptFixture f;
  f.transport.holdFlushes = true;
  f.Connect();
  f.Arrive("GET /a.txt HTTP/1.1\r\nHost: site.test\r\n\r\n"
           "GET /b.txt HTTP/1.1\r\nHost: site.test\r\nRange: bytes=1-1\r\n\r\n"
           "GET /a.txt HTTP/1.0\r\n");
  const std::string first = f.Take();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 Ok\r\n")) << first;
  EXPECT_TRUE(first.ends_with("Content-Length: 1\r\n\r\nA")) << first;
  EXPECT_EQ(first.find("Content-Range"), std::string::npos) << "the next request's header";
  EXPECT_TRUE(f.transport.FlushWaiting()) << "the next answer waits until this one has left";

  f.transport.Drained();
  f.Drain();
  const std::string second = f.Take();
  EXPECT_TRUE(second.starts_with("HTTP/1.1 206 Partial Content\r\n")) << second;
  EXPECT_TRUE(second.ends_with("\r\n\r\nB")) << second;

  f.transport.Drained();
  f.Arrive("Connection: keep-alive\r\n\r\n");
  const std::string third = f.Take();
  EXPECT_TRUE(third.starts_with("HTTP/1.0 200 Ok\r\nCache-Control: max-age=500\r\n"
                                "Connection: keep-alive\r\n"))
      << third;
  f.transport.Drained();
  f.Drain();
  EXPECT_FALSE(f.Done());
  EXPECT_EQ(f.connection.CurrentStage(), Connection::Stage::Idle);
  EXPECT_EQ(f.idles, 1) << "it went idle once, after the third answer";
}

TEST(KeptConnection, RequestsSplitAtEveryByteGetTheSameAnswersAsWholeOnes) {
  const std::string requests =
      "GET /a.txt HTTP/1.1\r\nHost: site.test\r\n\r\n"
      "\r\n"  // an empty line between requests is passed over
      "HEAD /b.txt HTTP/1.1\r\nHost: site.test\r\n\r\n"
      "GET /missing HTTP/1.1\r\nHost: site.test\r\nConnection: close\r\n\r\n";
  KeptFixture f;
  const std::string whole = f.Exchange(requests);
  ASSERT_EQ(Count(whole, "HTTP/1."), 3u) << whole;
  EXPECT_TRUE(whole.ends_with("Content-Length: 2\r\n\r\n" + kPage404)) << whole;
  EXPECT_TRUE(f.Done()) << "the last one asked to close";
  f.Connect();
  for (const char c : requests) f.Arrive(std::string(1, c));
  EXPECT_EQ(f.transport.sent, whole);
}

TEST(KeptConnection, ARefusedRequestClosesItAndTheLimitCountsOneRequestAlone) {
  KeptFixture f;
  const std::string sent =
      f.Exchange("GET /a.txt HTTP/1.1\r\nHost: site.test\r\n\r\nPOST /a.txt HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(sent.ends_with("\r\n\r\nA" + kPage400)) << sent;
  EXPECT_TRUE(f.transport.expectMore);
  // The length limit counts the request alone, not what is pipelined behind it.
  const std::string pad(15000, 'p');
  const std::string two = f.Exchange("GET /a.txt HTTP/1.1\r\nX-Pad: " + pad +
                                     "\r\n\r\nGET /b.txt HTTP/1.1\r\nX-Pad: " + pad + "\r\n\r\n");
  EXPECT_EQ(Count(two, "HTTP/1.1 200 Ok"), 2u);
  EXPECT_TRUE(two.ends_with("\r\n\r\nBB"));
}

TEST(KeptConnection, AMissPageKeepsTheConnectionOnlyWhenItsTextFramesIt) {
  const std::string framed11 = "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing";
  const std::string framedBoth =
      "HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\nContent-Length: 7\r\n\r\nmissing";
  const std::string unframed = "HTTP/1.1 404 Not Found\r\n\r\nmissing";
  const std::string v11 = "GET /nothing HTTP/1.1\r\nHost: site.test\r\n\r\n";
  const std::string v10 = "GET /nothing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
  const struct {
    const std::string& page;
    const std::string& request;
    bool kept;
  } cases[] = {
      {framed11, v11, true},  {framed11, v10, false},  {unframed, v11, false},
      {framedBoth, v10, true}, {framedBoth, v11, true},
  };
  KeptFixture f;
  for (const auto& c : cases) {
    f.folder.Write("options/404.dat", c.page);
    f.Load();
    f.Connect();
    f.Arrive(c.request);
    EXPECT_EQ(f.Take(), c.page) << c.page;
    EXPECT_EQ(!f.Done(), c.kept) << c.page << "\n" << c.request;
    if (!f.Done()) {
      f.transport.EndPeer();
      f.Drain();
    }
  }
}

TEST(KeptConnection, AListingIsChunkedToHttp11AndClosesHttp10) {
  KeptFixture f;
  f.folder.Write("www/list/one.txt", "1");
  f.Connect();
  f.Arrive("GET /list/ HTTP/1.1\r\nHost: site.test\r\n\r\n");
  const std::string chunked = f.Take();
  EXPECT_NE(chunked.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << chunked;
  EXPECT_TRUE(chunked.ends_with("</HTML>\r\n0\r\n\r\n")) << chunked;
  EXPECT_FALSE(f.Done());
  f.Arrive("GET /list/ HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const std::string closing = f.Take();
  EXPECT_NE(closing.find("\r\nConnection: close\r\n"), std::string::npos) << closing;
  EXPECT_TRUE(closing.ends_with("</HTML>")) << closing;
  EXPECT_TRUE(f.Done());
}

/// The body of a chunked answer `answer` (head included), its chunks joined; nothing when the
/// chunks do not end with the last chunk exactly.
std::optional<std::string> Dechunked(const std::string& answer) {
  std::size_t at = answer.find("\r\n\r\n");
  if (at == std::string::npos) return std::nullopt;
  at += 4;
  std::string body;
  for (;;) {
    const std::size_t line = answer.find("\r\n", at);
    if (line == std::string::npos) return std::nullopt;
    const std::size_t size = std::stoul(answer.substr(at, line - at), nullptr, 16);
    at = line + 2;
    if (size == 0) return answer.substr(at) == "\r\n" ? std::optional<std::string>(body) : std::nullopt;
    body += answer.substr(at, size);
    at += size + 2;
  }
}

TEST(KeptConnection, AListingCompressesAsItStreamsChunkedToHttp11AndClosingHttp10) {
  KeptFixture f;
  f.folder.Write("options/http.dat", "keepalive,5\r\ncompress,2\r\n");
  f.Load();
  f.accessLog = true;
  for (int i = 0; i < 1500; ++i) f.folder.Write("www/list/entry" + std::to_string(i) + ".txt", "");
  f.Connect();
  f.Arrive("GET /list/ HTTP/1.1\r\nHost: site.test\r\n\r\n");
  const std::string plain = f.Take();
  ASSERT_EQ(plain.find("Content-Encoding"), std::string::npos);
  const std::optional<std::string> page = Dechunked(plain);
  ASSERT_TRUE(page.has_value());
  ASSERT_TRUE(page->ends_with("</HTML>"));

  f.Arrive("GET /list/ HTTP/1.1\r\nHost: site.test\r\nAccept-Encoding: gzip\r\n\r\n");
  const std::string packed = f.Take();
  EXPECT_TRUE(packed.starts_with("HTTP/1.1 200 Ok\r\nContent-Type: text/html; charset=utf-8\r\n"
                                 "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n"))
      << packed.substr(0, 200);
  const std::optional<std::string> body = Dechunked(packed);
  ASSERT_TRUE(body.has_value());
  EXPECT_GT(Count(packed, "\r\n"), 8u) << "sent whole at its end, not as it streamed";
  EXPECT_LT(body->size(), page->size() / 4);
  EXPECT_EQ(testing::Gunzip(*body), page);
  EXPECT_FALSE(f.Done());
  ASSERT_EQ(f.accessLines.size(), 2u);
  EXPECT_EQ(f.accessLines[1], "127.0.0.1 200 " + std::to_string(body->size()) +
                                  " GET /list/ HTTP/1.1")
      << "the log counts the bytes sent";

  // To HTTP/1.0 the compressed page ends with the connection.
  f.Arrive("GET /list/ HTTP/1.0\r\nHost: site.test\r\nAccept-Encoding: gzip\r\n\r\n");
  const std::string closing = f.Take();
  const std::size_t headEnd = closing.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_NE(closing.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(testing::Gunzip(closing.substr(headEnd + 4)), page);
  EXPECT_TRUE(f.Done());
}

TEST(KeptConnection, AReloadThatSwitchesKeepAliveOffClosesAfterItsAnswer) {
  KeptFixture f;
  f.Connect();
  f.Arrive("GET /a.txt HTTP/1.1\r\nHost: site.test\r\n\r\n");
  EXPECT_FALSE(f.Done());
  f.folder.Write("options/http.dat", "keepalive,0\r\n");
  f.Load();
  f.Arrive("GET /b.txt HTTP/1.1\r\nHost: site.test\r\n\r\n");
  // The request read the configuration it began with; the end follows the one in force after it.
  EXPECT_TRUE(f.Take().ends_with("\r\n\r\nBB"));
  EXPECT_TRUE(f.Done());
}

TEST(KeptConnection, TheThousandthRequestClosesTheConnection) {
  KeptFixture f;
  f.Connect();
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "GET /a.txt HTTP/1.1\r\nHost: site.test\r\n\r\n";
  f.Arrive(many + "GET /b.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Count(f.transport.sent, "HTTP/1.1 200 Ok"), 1000u);
  EXPECT_NE(f.transport.sent.rfind("Connection: close"), std::string::npos);
  EXPECT_TRUE(f.Done());
  EXPECT_TRUE(f.transport.expectMore) << "a request waited behind it";
}

}  // namespace
}  // namespace tallowmere
