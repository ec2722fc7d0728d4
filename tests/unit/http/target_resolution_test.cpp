/*
 * Sends whole requests through a server fixture and checks how host and target turn into a file,
 * an index page, a redirect, a listing or a 404. A test writes site and option files into the
 * fixture's folder, calls LoadDefaults after changing options of the running server, and compares
 * what Exchange returns, whole or cut down by Body. The first test instead takes connecting,
 * arriving and the queued folder read step by step, so that it can look in between.
 */
#include "http/target_resolution.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "server/load_defaults.h"
#include "support/fake_background_work.h"
#include "support/server_fixture.h"

namespace tallowmere {
namespace {

using testing::ServerFixture;

const std::string kPage404 = "HTTP/1.0 404 Not Found\r\n\r\nmissing";
const std::string kSetupError =
    "HTTP/1.0 404 Not Found\r\nContent-Type: Text/Plain\r\n\r\nServer Setup Error; a Folder defined "
    "in the domain folder was not defined correctly (namely the one you are using";

std::string Get(const std::string& target, const std::string& host = "") {
  std::string request = "GET " + target + " HTTP/1.0\r\n";
  if (!host.empty()) request += "Host: " + host + "\r\n";
  return request + "\r\n";
}

/// The body of a file answer, or the whole text when it is not one.
std::string Body(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  // A file answer has its Cache header right after the status line, while a listing starts with
  // Connection. Other answers come back whole, so a failed comparison shows the 404 or redirect
  // that came instead.
  if (answer.rfind("HTTP/1.0 200 Ok\r\nCache", 0) != 0 || end == std::string::npos) return answer;
  return answer.substr(end + 4);
}

/// A GET of each target (no Host) and the body its file answer must carry.
struct TargetBody {
  const char* target;
  const char* body;
};
void ExpectBodies(ServerFixture& f, std::initializer_list<TargetBody> cases) {
  for (const TargetBody& c : cases) EXPECT_EQ(Body(f.Exchange(Get(c.target))), c.body) << c.target;
}

TEST(TargetResolution, AFolderNotInMemoryIsReadByTheWorkersWhileTheRequestWaits) {
  ServerFixture f;
  testing::FakeBackgroundWork workers;
  f.folder.Write("www/Page.HTML", "page");
  const int16_t Index = f.Connect();
  f.Arrive(Index, Get("/page.html"));
  EXPECT_EQ(f.sockets.slots[Index].sent, "");  // nothing read on the loop, nothing answered yet
  EXPECT_EQ(workers.Queued(), 1u);
  workers.RunAll();
  f.Drain();
  EXPECT_EQ(Body(f.sockets.slots[Index].sent), "page");

  // A slot that goes to another connection while its folder is read answers nobody.
  f.server->SocketCount = 1;
  f.sockets.Close(Index);
  const int16_t again = f.Connect();
  f.Arrive(again, Get("/PAGE.html"));
  f.sockets.Close(again);
  // The new connection must get the same slot number; with another one, the empty slot checked
  // below would prove nothing.
  ASSERT_EQ(f.Connect(), again);
  workers.RunAll();
  f.Drain();
  EXPECT_EQ(f.sockets.slots[again].sent, "");
  EXPECT_EQ(f.Slot(again).CloseWhenSent, kFalse);
}

TEST(TargetResolution, HostsPickTheirSiteAndUnknownHostsTheDefault) {
  ServerFixture f;
  f.folder.Write("www/who.txt", "www");
  f.folder.Write("other/who.txt", "other");
  EXPECT_EQ(Body(f.Exchange(Get("/who.txt", "site.test"))), "www");
  EXPECT_EQ(Body(f.Exchange(Get("/who.txt", "OTHER.Test"))), "other");
  EXPECT_EQ(Body(f.Exchange(Get("/who.txt", "other.test:8080"))), "other");  // any port of it
  EXPECT_EQ(Body(f.Exchange(Get("/who.txt", "nobody.test"))), "www");
  EXPECT_EQ(Body(f.Exchange(Get("/who.txt"))), "www");
}

TEST(TargetResolution, MissingTargetsGetThePage404AsItStands) {
  ServerFixture f;
  EXPECT_EQ(f.Exchange(Get("/nothing.html")), kPage404);
  EXPECT_EQ(f.Exchange(Get("/nothing/")), kPage404);
  f.folder.Write("www/a.txt", "A");
  EXPECT_EQ(f.Exchange(Get("/a.txt/")), kPage404);  // a file named as a folder
}

TEST(TargetResolution, FolderWithoutItsSlashIsRedirectedWithThePathAsSent) {
  ServerFixture f;
  f.folder.Write("www/my docs/x.txt", "x");
  // The location is built from the path as sent: "%20" stays escaped, the query is dropped, a "/"
  // is added, and the host keeps its port.
  EXPECT_EQ(f.Exchange(Get("/my%20docs?q=1", "site.test:8080")),
            "HTTP/1.0 302 Redirected\r\nLocation: http://site.test:8080/my%20docs/\r\n\r\n"
            "http://site.test:8080/my%20docs/");
  // Without a Host the location is the path alone, which every client resolves.
  EXPECT_EQ(f.Exchange(Get("/my%20docs")),
            "HTTP/1.0 302 Redirected\r\nLocation: /my%20docs/\r\n\r\n/my%20docs/");
  EXPECT_EQ(f.Exchange("HEAD /my%20docs HTTP/1.0\r\nHost: site.test\r\n\r\n"),
            "HTTP/1.0 302 Redirected\r\nLocation: http://site.test/my%20docs/\r\n\r\n");
}

TEST(TargetResolution, HeadGetsTheHeadOfEveryConfiguredAnswer) {
  ServerFixture f;
  f.folder.Write("options/domains.dat", "\"a.test\",\"www\"\r\n\"b.test\",\"\"\r\n\"c.test\",\"\"\r\n");
  LoadDefaults(*f.server);
  EXPECT_EQ(f.Exchange("HEAD /nothing HTTP/1.0\r\nHost: a.test\r\n\r\n"),
            "HTTP/1.0 404 Not Found\r\n\r\n");
  // c.test has no folder, nor has the entry before it, so this is the setup error, cut after its
  // head.
  EXPECT_EQ(f.Exchange("HEAD /x HTTP/1.0\r\nHost: c.test\r\n\r\n"),
            "HTTP/1.0 404 Not Found\r\nContent-Type: Text/Plain\r\n\r\n");
}

TEST(TargetResolution, NamesAreTakenLiterallyNeverAsPatterns) {
  ServerFixture f;
  f.folder.Write("www/what?.txt", "question");
  f.folder.Write("www/a*b.png", "star");
  f.folder.Write("www/*.txt", "literal star");
  f.folder.Write("www/x?/index.html", "index in x?");
  // These two files are bait: read as patterns, "o*.txt" would find other.txt and "a*b.png" could
  // find ab.png.
  f.folder.Write("www/other.txt", "other");
  f.folder.Write("www/ab.png", "ab");
  ExpectBodies(f, {{"/what%3F.txt", "question"},
                   {"/a*b.png", "star"},
                   {"/a%2Ab.png", "star"},
                   {"/*.txt", "literal star"},
                   {"/x%3F/", "index in x?"}});
  // Nothing matches as a pattern: these name no file that exists.
  for (const char* target : {"/o*.txt", "/%3Fther.txt", "/a%3Fb.png", "/*", "/*.*", "/x%3F%3F/"})
    EXPECT_EQ(f.Exchange(Get(target)), kPage404) << target;
}

TEST(TargetResolution, IndexPagesAreTriedInOrder) {
  ServerFixture f;
  f.folder.Write("www/one/index.htm", "second name");
  f.folder.Write("www/two/index.htm", "second name");
  // Written after index.htm, yet served: the order of the names in the table decides, not the
  // order in which the files were made.
  f.folder.Write("www/two/index.html", "first name");
  f.folder.Write("www/Case/INDEX.HTML", "any case");
  ExpectBodies(f, {{"/one/", "second name"}, {"/two/", "first name"}, {"/case/", "any case"}});
}

TEST(TargetResolution, WithAnEmptyIndexTableEveryFolderIsListed) {
  ServerFixture f;
  // The empty table must be the first one the new server loads. Reloading the fixture's own server
  // would leave earlier names in place, as the next test shows.
  f.folder.Write("options/defaults.dat", "");
  f.folder.Write("www/one/index.html", "index");
  f.server = std::make_unique<Server>(f.sockets);  // a fresh start: no names left over
  Form_Load(*f.server);
  // The 36 characters are the status line (17 with its CR LF) and the Connection line (19), which
  // mark a listing rather than the text of index.html.
  EXPECT_EQ(f.Exchange(Get("/one/")).substr(0, 36), "HTTP/1.0 200 Ok\r\nConnection: close\r\n");
}

TEST(TargetResolution, ShortenedIndexTableLeavesItsLeftoversInPlay) {
  ServerFixture f;
  f.folder.Write("options/defaults.dat", "a.html\r\nb.html\r\nc.html\r\n");
  LoadDefaults(*f.server);
  f.folder.Write("options/defaults.dat", "a.html\r\n");
  // A reload overwrites names from the front and sets the count but clears nothing: the table now
  // holds a.html, b.html and c.html at positions 0 to 2, with a count of 1.
  LoadDefaults(*f.server);
  f.folder.Write("www/d1/b.html", "b");
  f.folder.Write("www/d2/x.txt", "x");
  // b.html sits at the count and is probed; c.html, just after, is taken without a file.
  EXPECT_EQ(Body(f.Exchange(Get("/d1/"))), "b");
  // d2 has neither a.html nor b.html, so the choice falls on c.html, and its absence shows as the
  // setup error, not as a listing.
  EXPECT_EQ(f.Exchange(Get("/d2/")), kSetupError);
}

TEST(TargetResolution, AnEmptySiteFolderNeverReachesTheFileSystemRoot) {
  ServerFixture f;
  f.folder.Write("options/domains.dat", "\"a.test\",\"www\"\r\n\"b.test\",\"\"\r\n\"c.test\",\"\"\r\n");
  LoadDefaults(*f.server);
  f.folder.Write("www/x.txt", "x");
  EXPECT_EQ(Body(f.Exchange(Get("/x.txt", "b.test"))), "x");  // the folder of the entry before
  // With an empty folder in front, the target would become the absolute path "/etc/passwd".
  // Borrowing goes back one entry only, and the one before c.test is empty too.
  EXPECT_EQ(f.Exchange(Get("/etc/passwd", "c.test")), kSetupError);
  EXPECT_EQ(f.Exchange(Get("/etc/passwd", "unknown.test")), kSetupError);
}

TEST(TargetResolution, RequestsNeverLeaveTheSiteFolder) {
  ServerFixture f;
  f.folder.Write("secret.txt", "SECRET");
  f.folder.Write("other/secret.txt", "SECRET");
  f.folder.Write("www/inside.txt", "inside");
  // Ways to write "..", raw or escaped and with either slash, then zero bytes and patterns.
  // "/%2e%2e/secret.txt" decodes to "\.\secret.txt", which stays in www, where no secret.txt
  // exists.
  const char* targets[] = {"/../secret.txt",       "/..%2fsecret.txt",     "/%2e%2e/secret.txt",
                           "/%2E%2E%2Fsecret.txt", "/..\\secret.txt",      "/%2e%2e%5csecret.txt",
                           "/.%2e/other/secret.txt", "/%2e./%2e./secret.txt", "/....//secret.txt",
                           "/%00/../secret.txt",   "/secret.txt%00.html",  "/*.txt",
                           "/%2a.txt",             "/inside.tx?",          "/%3f"};
  for (const char* target : targets) {
    const std::string answer = f.Exchange(Get(target));
    EXPECT_EQ(answer.find("SECRET"), std::string::npos) << target;
  }
  // inside.txt is there for a pattern to match, so the 404 shows that "*" is taken literally, raw
  // or escaped.
  EXPECT_EQ(f.Exchange(Get("/*.txt")), kPage404);
  EXPECT_EQ(f.Exchange(Get("/%2a.txt")), kPage404);
}

TEST(TargetResolution, ReferrersFromOtherSitesAreLogged) {
  ServerFixture f;
  f.folder.Write("options/loginfo.dat", "1,0,1\r\n");
  LoadDefaults(*f.server);
  f.Exchange("GET /missing HTTP/1.0\r\nHost: site.test\r\nReferer: http://Elsewhere.test/page\r\n\r\n");
  // The referrer's host equals the request's but for case, so nothing is logged; nor is anything
  // without a Referer.
  f.Exchange("GET /missing HTTP/1.0\r\nHost: site.test\r\nReferer: http://SITE.test/page\r\n\r\n");
  f.Exchange("GET /missing HTTP/1.0\r\nHost: site.test\r\n\r\n");
  const std::string log = f.folder.Read("logs/refer.log");
  const std::string tail = "->site.test\\x5Cwww\\x5Cmissing   FROM   Elsewhere.test/page\r\n";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_EQ(log.size(), 19 + tail.size());  // one line: the date and time, then the rest
}

}  // namespace
}  // namespace tallowmere
