// Ordinary requests against the real server: files with their exact heads, the not-found text,
// redirects, index pages, listings, virtual hosts, byte ranges, confinement to the site folder,
// the referrer log, and big transfers that must neither stall other clients nor send what the
// file does not hold.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// The size of the big file the streaming tests send: far more than loopback buffers hold.
constexpr int64_t kBigSize = 64 * 1024 * 1024;

/// The whole redirect answer that sends a client to `location`.
std::string Redirect(const std::string& location) {
  return Dated("HTTP/1.0 302 Redirected\r\nLocation: " + location + "\r\n\r\n" + location);
}

/// What follows the empty line that ends the head ("" when there is none).
std::string Body(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

/// Reads from `client` until it closes or `timeout` passes; appends to `received`.
void ReadToClose(Client& client, std::string& received, std::chrono::milliseconds timeout = 60s) {
  received += client.ReadAll(timeout);
}

/// Whether every byte of `text` from `from` on is a zero byte.
bool ZerosFrom(std::string_view text, std::size_t from) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                     [](char c) { return c == '\0'; });
}

// ---- files, not found, redirects, index pages ----

TEST(Requests, FilesNotFoundRedirectsAndIndexPages) {
  SiteDir site;
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  site.Write("www/hello.txt", "Hello, world!\r\n");
  site.Write("www/page.HTML", "<p>page</p>");
  site.Write("www/data.xyz", "no such type");
  site.Write("www/bytes.bin", allBytes);
  site.Write("www/empty.txt", "");
  site.Write("www/index.html", "root index");
  site.Write("www/docs/readme.txt", "docs");
  site.Write("www/my docs/readme.txt", "spaced");
  site.Write("www/both/index.html", "first name");
  site.Write("www/both/index.htm", "second name");
  site.Write("www/second/index.htm", "second only");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  const auto file = [&site](const std::string& name, std::string_view type, std::string_view body) {
    return FileAnswer(site, "www/" + name, type, body);
  };
  ExpectAnswers(site.Port(), {
      {Get("/hello.txt"), file("hello.txt", "text/plain", "Hello, world!\r\n")},
      {Get("/HELLO.TXT"), file("hello.txt", "text/plain", "Hello, world!\r\n")},  // case mismatch
      {Get("/hello.txt?query=1"), file("hello.txt", "text/plain", "Hello, world!\r\n")},
      {Get("/page.HTML"), file("page.HTML", "text/html", "<p>page</p>")},
      {Get("/data.xyz"), file("data.xyz", "application/octet-stream", "no such type")},  // last entry
      {Get("/bytes.bin"), file("bytes.bin", "application/octet-stream", allBytes)},
      {Get("/empty.txt"), file("empty.txt", "text/plain", "")},
      {Get("/h%65llo.txt"), file("hello.txt", "text/plain", "Hello, world!\r\n")},
      {Get("/missing.txt"), std::string(kPage404)},
      {Get("/nofolder/hello.txt"), std::string(kPage404)},
      {Get("/hello.txt/"), std::string(kPage404)},  // a file is no folder
      {Get("/docs"),
       Redirect("http://default.invalid/docs/")},
      {Get("/docs?x=1"),
       Redirect("http://default.invalid/docs/")},
      {Get("/my%20docs"),
       Redirect("http://default.invalid/my%20docs/")},
      {Get("/docs/readme.txt"), file("docs/readme.txt", "text/plain", "docs")},
      {Get("/"), file("index.html", "text/html", "root index")},
      {Get("/both/"), file("both/index.html", "text/html", "first name")},
      {Get("/second/"), file("second/index.htm", "application/octet-stream", "second only")},
  });

  // Without a Host header the redirect names the path alone, which every client follows.
  EXPECT_EQ(Exchange(site.Port(), "GET /docs HTTP/1.0\r\n\r\n"),
            Redirect("/docs/"));
  EXPECT_EQ(Exchange(site.Port(), "GET /my%20docs?q HTTP/1.0\r\n\r\n"),
            Redirect("/my%20docs/"));
  StopCleanly(proc);
}

// ---- HEAD ----

TEST(Requests, HeadGetsExactlyTheHeadGetGetsForEveryKind) {
  SiteDir site;
  site.Write("options/loginfo.dat", "1,0,0\r\n");
  site.Write("options/reload.dat", "\"/reload-secret\"\r\n");
  site.Write("www/hello.txt", "Hello, world!\r\n");
  site.Write("www/list/a.txt", "a");
  site.Write("www/docs/index.html", "index");
  site.Write("www/reload-secret", "an ordinary file");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  const std::string headers[] = {"", "Range: bytes=3-5\r\n", "Range: bytes=0-\r\n",
                                 "Range: bytes=99-\r\n"};
  const char* targets[] = {"/hello.txt", "/list/", "/docs", "/docs/", "/missing",
                           "/?WS=Folder.gif"};
  for (const char* target : targets) {
    for (const std::string& extra : headers) {
      SCOPED_TRACE(std::string(target) + " " + extra);
      const std::string all = "Host: default.invalid\r\n" + extra;
      const std::string get = Exchange(site.Port(), Get(target, all));
      const std::string head =
          Exchange(site.Port(), "HEAD " + std::string(target) + " HTTP/1.0\r\n" + all + "\r\n");
      ASSERT_NE(get.find("\r\n\r\n"), std::string::npos) << get;
      EXPECT_EQ(head, get.substr(0, get.find("\r\n\r\n") + 4));
    }
  }
  // The reload target under HEAD is an ordinary file, and nothing is reloaded: the options were
  // loaded once, at the start.
  EXPECT_EQ(Exchange(site.Port(), "HEAD /reload-secret HTTP/1.0\r\n\r\n"),
            FileHead(site, "www/reload-secret", "200 Ok", "application/octet-stream", 16));
  EXPECT_EQ(Count(site.Read("logs/main.log"), "Bootstrapped Load Completed."), 1u);
  EXPECT_EQ(Exchange(site.Port(), Get("/reload-secret")),
            Dated("HTTP/1.0 200 Ok\r\nCache-Control: no-store\r\nConnection: close\r\n"
                  "Content-Type: TEXT/PLAIN\r\n\r\nRELOAD COMPLETE."));
  EXPECT_EQ(Count(site.Read("logs/main.log"), "Bootstrapped Load Completed."), 2u);
  // Another method still gets the bad-request page; a HEAD of it, only its head.
  EXPECT_EQ(Exchange(site.Port(), "OPTIONS / HTTP/1.0\r\n\r\n"), kPage400);
  EXPECT_EQ(Exchange(site.Port(), "HEAD /" + std::string(20001, 'x')),
            kPage400.substr(0, kPage400.find("\r\n\r\n") + 4));
  StopCleanly(proc);
}

// ---- listings ----

/// One listing line for `name` as the server writes it, link target and text given escaped.
std::string ListingLine(std::string_view href, std::string_view text, bool isFile) {
  return "<BR><A HREF=\"" + std::string(href) + "\"><IMG SRC=\"/?WS=" +
         (isFile ? "Binary.gif" : "Folder.gif") + "\" BORDER=0>" + std::string(text) +
         "</A>\r\n";
}

TEST(Requests, ListingsHaveTheirExactLinesWithNamesEscaped) {
  SiteDir site;
  site.Write("www/list/a.txt", "a");
  site.Write("www/list/B.txt", "b");
  site.Write("www/list/sub/inner.txt", "inner");
  site.Write("www/list/x <&y.txt", "odd");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  const std::string entries =
      ListingLine(".", ".", false) + ListingLine("..", "..", false) +
      ListingLine("a.txt", "a.txt", true) + ListingLine("B.txt", "B.txt", true) +
      ListingLine("sub", "sub", false) +
      ListingLine("x%20%3C%26y.txt", "x &lt;&amp;y.txt", true);
  auto page = [&](std::string_view heading) {
    return Dated("HTTP/1.0 200 Ok\r\n"
                 "Connection: close\r\n"
                 "Content-Type: text/html; charset=utf-8\r\n"
                 "Cache-Control: max-age=500\r\n"
                 "\r\n"
                 "<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: " +
                 std::string(heading) + "</H1>\r\n<HR>\r\n" + entries +
                 "<BR><FONT SIZE=-1><I>Served by Tallowmere</I></FONT>\r\n</BODY>\r\n</HTML>");
  };

  struct Case {
    const char* name;
    std::string request;
    std::string heading;
  };
  const Case cases[] = {
      {"plain", Get("/list/"), "default.invalid/list/"},
      {"escapes stay as sent", Get("/l%69st/"), "default.invalid/l%69st/"},
      {"no host", "GET /list/ HTTP/1.0\r\n\r\n", "/list/"},
      {"host and path escaped", Get("/list/", "Host: a<b&\"c\r\n"), "a&lt;b&amp;&quot;c/list/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(site.Port(), c.request), page(c.heading));
  }
  StopCleanly(proc);
}

// ---- virtual hosts ----

TEST(Requests, VirtualHostsPickTheirFolderAndUnknownHostsTheDefault) {
  SiteDir site;
  // The second site's folder is an absolute path; the last entry is the default site.
  const std::string absolute = (site.Root() / "site2").string();
  site.Write("options/domains.dat", "\"one.invalid\",\"site1\"\r\n\"two.invalid\",\"" + absolute +
                                        "\"\r\n\"default.invalid\",\"www\"\r\n");
  site.Write("site1/who.txt", "one");
  site.Write("site2/who.txt", "two");
  site.Write("www/who.txt", "default");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  struct Case {
    const char* headers;
    const char* body;
  };
  const Case cases[] = {
      {"Host: one.invalid\r\n", "one"},
      {"Host: ONE.Invalid\r\n", "one"},
      {"host:one.invalid\r\n", "one"},
      {"Host: two.invalid\r\n", "two"},
      {"Host: tWo.INVALID \r\n", "two"},
      {"Host: default.invalid\r\n", "default"},
      {"Host: unknown.invalid\r\n", "default"},
      {"Host: one.invalid:8080\r\n", "one"},  // a name without a port stands for every port
      {"", "default"},
      {"X-Host: one.invalid\r\n", "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string answer = Exchange(site.Port(), Get("/who.txt", c.headers));
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 Ok\r\n")) << answer;
    EXPECT_EQ(Body(answer), c.body);
  }
  StopCleanly(proc);
}

// ---- ranges ----

TEST(Requests, RangesFollowHttp) {
  SiteDir site;
  std::string content;
  for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>('A' + (i * 7) % 26));
  site.Write("www/r.bin", content);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const std::string type = "application/octet-stream";
  auto whole = FileHead(site, "www/r.bin", "200 Ok", type, 1000) + content;
  auto partial = [&](int64_t first, int64_t last) {
    return FileHead(site, "www/r.bin", "206 Partial Content", type, last - first + 1,
                    "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/1000") +
           content.substr(static_cast<std::size_t>(first),
                          static_cast<std::size_t>(last - first + 1));
  };
  const std::string unsatisfiable =
      FileHead(site, "www/r.bin", "416 Range Not Satisfiable", type, 0, "bytes */1000");

  const auto ranged = [](const std::string& range) {
    return Get("/r.bin", "Host: default.invalid\r\nRange: " + range + "\r\n");
  };
  ExpectAnswers(site.Port(), {
      {Get("/r.bin"), whole},
      {ranged("bytes=0-"), partial(0, 999)},  // how a media player asks whether it can seek
      {ranged("bytes=0-10,20-30"), whole},  // several ranges: the whole file
      {ranged("items=0-10"), whole},        // another unit
      {ranged("bytes=abc"), whole},
      {ranged("bytes="), whole},
      {ranged("bytes=100-"), partial(100, 999)},
      {ranged("bytes=100-199"), partial(100, 199)},
      {ranged("bytes=0-0"), partial(0, 0)},
      {ranged("bytes=0-499"), partial(0, 499)},
      {ranged("bytes=990-5000"), partial(990, 999)},  // the end is capped at the last byte
      {ranged("bytes=999-"), partial(999, 999)},
      {ranged("bytes=-10"), partial(990, 999)},
      {ranged("bytes=-1000"), partial(0, 999)},
      {ranged("bytes=-5000"), partial(0, 999)},
      {ranged("bytes=1000-"), unsatisfiable},
      {ranged("bytes=5000-6000"), unsatisfiable},
      {ranged("bytes=-0"), unsatisfiable},
  });
  StopCleanly(proc);
}

// ---- validators and conditional requests ----

/// Sets the modification time of Root()/relative; a failure fails the test.
void SetModified(const SiteDir& site, const std::string& relative, int64_t seconds,
                 int64_t nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (site.Root() / relative).c_str(), times, 0), 0);
}

TEST(Requests, ValidatorsAnswerConditionalRequestsWith304) {
  SiteDir site;
  site.Write("www/v.txt", "version one");
  SetModified(site, "www/v.txt", 784111777, 123456789);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  const Validators v = ValidatorsOf(site, "www/v.txt");
  ASSERT_EQ(v.lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
  const std::string whole = FileAnswer(site, "www/v.txt", "text/plain", "version one");
  const std::string notModified = NotModifiedAnswer(site, "www/v.txt");
  const std::string part =
      FileHead(site, "www/v.txt", "206 Partial Content", "text/plain", 3, "bytes 0-2/11") + "ver";
  const auto asking = [](const std::string& headers) {
    return Get("/v.txt", "Host: default.invalid\r\n" + headers);
  };
  ExpectAnswers(site.Port(), {
      {Get("/v.txt"), whole},
      {asking("If-None-Match: " + v.etag + "\r\n"), notModified},
      {asking("If-None-Match: W/" + v.etag + "\r\n"), notModified},  // the weak comparison
      {asking("If-None-Match: \"a\", " + v.etag + "\r\n"), notModified},
      {asking("If-None-Match: *\r\n"), notModified},
      {asking("If-None-Match: \"other\"\r\n"), whole},
      {asking("If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), notModified},
      {asking("If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n"), notModified},
      {asking("If-Modified-Since: Mon, 07 Nov 1994 00:00:00 GMT\r\n"), notModified},
      {asking("If-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n"), whole},
      {asking("If-Modified-Since: last tuesday\r\n"), whole},  // ignored, never an error
      // If-None-Match decides when both are there.
      {asking("If-None-Match: \"other\"\r\nIf-Modified-Since: " + v.lastModified + "\r\n"), whole},
      {asking("If-None-Match: " + v.etag + "\r\nIf-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n"),
       notModified},
      {asking("Range: bytes=0-2\r\nIf-Range: " + v.etag + "\r\n"), part},
      {asking("Range: bytes=0-2\r\nIf-Range: " + v.lastModified + "\r\n"), part},
      {asking("Range: bytes=0-2\r\nIf-Range: \"other\"\r\n"), whole},
      {asking("Range: bytes=0-2\r\nIf-Range: W/" + v.etag + "\r\n"), whole},
      {asking("Range: bytes=0-2\r\nIf-Range: Sun, 06 Nov 1994 08:49:38 GMT\r\n"), whole},
  });
  EXPECT_EQ(Exchange(site.Port(), "HEAD /v.txt HTTP/1.0\r\nIf-None-Match: " + v.etag + "\r\n\r\n"),
            notModified);

  // Once the file has settled the server keeps it in memory; it answers with the same validators.
  std::this_thread::sleep_for(1100ms);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Exchange(site.Port(), Get("/v.txt")), whole);
    EXPECT_EQ(Exchange(site.Port(), Get("/v.txt", "If-None-Match: " + v.etag + "\r\n")),
              notModified);
  }

  // A rewrite within the same second, of the same size, is a new version: a new tag, the same
  // date, and the old tag no longer matches.
  site.Write("www/v.txt", "version two");
  SetModified(site, "www/v.txt", 784111777, 987654321);
  const Validators rewritten = ValidatorsOf(site, "www/v.txt");
  EXPECT_NE(rewritten.etag, v.etag);
  EXPECT_EQ(rewritten.lastModified, v.lastModified);
  EXPECT_EQ(Exchange(site.Port(), Get("/v.txt", "If-None-Match: " + v.etag + "\r\n")),
            FileAnswer(site, "www/v.txt", "text/plain", "version two"));
  StopCleanly(proc);
}

// ---- names as the file system has them ----

TEST(Requests, QuestionMarksAndStarsAreLiteralInNamesAndListings) {
  SiteDir site;
  site.Write("www/odd/what?.txt", "question");
  site.Write("www/odd/a*b.png", "star");
  site.Write("www/odd/*.txt", "named star-dot-txt");
  site.Write("www/odd/dir?/inner.txt", "inner");
  site.Write("www/plain/one.txt", "one");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  const auto file = [&site](const std::string& name, std::string_view type, std::string_view body) {
    return FileAnswer(site, "www/odd/" + name, type, body);
  };
  ExpectAnswers(site.Port(), {
      {Get("/odd/what%3F.txt"), file("what?.txt", "text/plain", "question")},
      {Get("/odd/a*b.png"), file("a*b.png", "application/octet-stream", "star")},
      {Get("/odd/a%2Ab.png"), file("a*b.png", "application/octet-stream", "star")},
      {Get("/odd/*.txt"), file("*.txt", "text/plain", "named star-dot-txt")},
      {Get("/odd/dir%3F/inner.txt"), file("dir?/inner.txt", "text/plain", "inner")},
      {Get("/odd/dir%3F"), Redirect("http://default.invalid/odd/dir%3F/")},
      // Nothing is ever matched as a pattern.
      {Get("/plain/*.txt"), std::string(kPage404)},
      {Get("/plain/o*"), std::string(kPage404)},
      {Get("/plain/on%3F.txt"), std::string(kPage404)},
      {Get("/odd/what%3F%3F.txt"), std::string(kPage404)},
      {Get("/odd/*"), std::string(kPage404)},
  });
  // Each entry gets the icon of what it is, and its link fetches it.
  const std::string listing = Exchange(site.Port(), Get("/odd/"));
  EXPECT_NE(listing.find(ListingLine("what%3F.txt", "what?.txt", true)), std::string::npos)
      << listing;
  EXPECT_NE(listing.find(ListingLine("a%2Ab.png", "a*b.png", true)), std::string::npos);
  EXPECT_NE(listing.find(ListingLine("%2A.txt", "*.txt", true)), std::string::npos);
  EXPECT_NE(listing.find(ListingLine("dir%3F", "dir?", false)), std::string::npos);
  const std::string inner = Exchange(site.Port(), Get("/odd/dir%3F/"));
  EXPECT_NE(inner.find(ListingLine("inner.txt", "inner.txt", true)), std::string::npos) << inner;
  StopCleanly(proc);
}

// ---- confinement ----

TEST(Requests, TraversalNeverReachesAFileOutsideTheSite) {
  SiteDir site;
  constexpr std::string_view kCanary = "CANARY-outside-the-site";
  site.Write("canary.txt", kCanary);  // beside www/, in the working directory
  site.Write("www/match.txt", "matched by a wildcard");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  struct Case {
    const char* path;
    bool notFound;  // the answer is Page404; otherwise only the canary must stay unseen
  };
  const Case cases[] = {
      {"/../canary.txt", true},
      {"/../../canary.txt", true},
      {"/..\\canary.txt", true},
      {"/%2e%2e/canary.txt", true},
      {"/%2E%2E/canary.txt", true},
      {"/.%2e/canary.txt", true},
      {"/..%2fcanary.txt", true},
      {"/..%2Fcanary.txt", true},
      {"/%2e%2e%2fcanary.txt", true},
      {"/..%5ccanary.txt", true},
      {"/..%5Ccanary.txt", true},
      {"/%5c..%5ccanary.txt", true},
      {"/sub/..%2f..%2fcanary.txt", true},
      {"/canary.txt%00", true},
      {"/%00/../canary.txt", true},
      {"/../canary.*", true},
      {"/..%2fcanary.t%3ft", true},
      {"/../canar%2a", true},
      {"/match.*", true},  // a wildcard answers 404 even where a file matches
      {"/m%2atch.txt", true},
      {"/match.t%3Ft", true},
      {"/../", false},
      {"/%2e%2e/", false},
      {"/..%5c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string answer = Exchange(site.Port(), Get(c.path));
    EXPECT_EQ(answer.find(kCanary), std::string::npos) << answer;
    EXPECT_EQ(answer.find("canary"), std::string::npos) << "a listing of the working directory";
    if (c.notFound) {
      EXPECT_EQ(answer, kPage404);
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.0 ")) << answer;
    }
  }
  StopCleanly(proc);
}

// ---- the referrer log ----

TEST(Requests, ReferrerLogHoldsOtherSitesOnly) {
  SiteDir site;
  site.Write("options/loginfo.dat", "1,0,1\r\n");
  site.Write("www/hello.txt", "hi");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  struct Case {
    const char* path;
    const char* headers;
    const char* logged;  // the line after its date and time, nullptr for no line
  };
  const Case cases[] = {
      {"/hello.txt", "Host: default.invalid\r\n", nullptr},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://DEFAULT.invalid/x/y\r\n", nullptr},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://\r\n", nullptr},
      {"/hello.txt", "Host: default.invalid\r\nReferer: https://other.invalid/\r\n",
       "default.invalid\\www\\hello.txt   FROM   other.invalid/"},
      {"/hello.txt", "Host: default.invalid\r\nReferer: HTTPS://Default.Invalid/x\r\n", nullptr},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://b.invalid/a\\x0D\xc3\xa9\r\n",
       "default.invalid\\www\\hello.txt   FROM   b.invalid/a\\x5Cx0D\\xC3\\xA9"},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://other.invalid/page.html\r\n",
       "default.invalid\\www\\hello.txt   FROM   other.invalid/page.html"},
      {"/missing", "Host: default.invalid\r\nReferer: http://Other.Invalid\r\n",
       "default.invalid\\www\\missing   FROM   Other.Invalid"},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://default.invalid:80/\r\n",
       "default.invalid\\www\\hello.txt   FROM   default.invalid:80/"},
      {"/hello.txt", "Host: default.invalid\r\nReferer: http://evil.invalid/a\x1b[2J\x7f\tb\r\n",
       "default.invalid\\www\\hello.txt   FROM   evil.invalid/a\\x1B[2J\\x7F\\x09b"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string answer = Exchange(site.Port(), Get(c.path, c.headers));
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 ")) << answer;
    if (c.logged) expected.push_back(c.logged);
  }

  // The line is written before the answer, so it is there once the answer has been read.
  const std::vector<std::string> lines = Lines(site.Read("logs/refer.log"));
  ASSERT_EQ(lines.size(), expected.size()) << site.Read("logs/refer.log");
  const std::regex stamp(R"((\d\d)-(\d\d)-\d{4}:(\d\d):(\d\d):(\d\d)->(.*))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, stamp)) << lines[i];
    EXPECT_LE(std::stoi(match[1]), 12);
    EXPECT_LE(std::stoi(match[2]), 31);
    EXPECT_LE(std::stoi(match[3]), 23);
    EXPECT_EQ(match[6].str(), expected[i]);
  }
  StopCleanly(proc);
}

// ---- big transfers ----

TEST(Transfers, ASecondRequestDuringAFileIsDroppedAndTheFileArrivesWhole) {
  SiteDir site;
  WriteSparse(site, "www/big.bin", kBigSize);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  Client client(site.Port());
  const std::string request = Get("/big.bin");
  ASSERT_TRUE(client.Send(request));
  std::string received = ReadHead(client);
  const std::string head = FileHead(site, "www/big.bin", "200 Ok", "application/octet-stream", kBigSize);
  ASSERT_TRUE(received.starts_with(head)) << received.substr(0, 300);
  // The text ends with an empty line again: once it was dispatched a second time and its answer
  // was spliced into the file's bytes. One answer per connection now: nothing else arrives.
  ASSERT_TRUE(client.Send(request));
  ASSERT_TRUE(client.Send("GET /missing HTTP/1.0\r\n\r\n"));
  ReadToClose(client, received);
  ASSERT_TRUE(client.WaitClosed(0ms)) << "the connection must end";
  EXPECT_EQ(received.size(), head.size() + static_cast<std::size_t>(kBigSize));
  EXPECT_TRUE(ZerosFrom(received, head.size())) << "only the file's bytes follow the head";
  StopCleanly(proc);
}

TEST(Transfers, ABigFileStreamsToASlowReaderWhileOthersAreAnswered) {
  SiteDir site;
  site.Write("www/hello.txt", "Hello, world!\r\n");
  const std::vector<std::pair<int64_t, char>> markers = {
      {0, 'S'}, {65535, 'a'}, {65536, 'b'}, {kBigSize / 2, 'M'}, {kBigSize - 1, 'E'}};
  WriteSparse(site, "www/big.bin", kBigSize, markers);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));
  const int64_t residentBefore = ResidentKiB(proc.Pid());
  ASSERT_GT(residentBefore, 0);

  Client slow(site.Port());
  ASSERT_TRUE(slow.Send(Get("/big.bin")));
  std::string received = ReadHead(slow);
  const std::string head = FileHead(site, "www/big.bin", "200 Ok", "application/octet-stream", kBigSize);
  ASSERT_TRUE(received.starts_with(head)) << received.substr(0, 300);

  // The slow reader takes a little between answers to others; every other answer comes whole.
  const std::string hello = FileAnswer(site, "www/hello.txt", "text/plain", "Hello, world!\r\n");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 10s), hello);
    EXPECT_EQ(Exchange(site.Port(), Get("/missing"), 10s), kPage404);
    received += slow.ReadSome(50ms);
  }
  EXPECT_TRUE(proc.Running());
  // The stalled reader holds the transfer back; the file must not pile up inside the server.
  EXPECT_LT(ResidentKiB(proc.Pid()) - residentBefore, 40 * 1024)
      << "the server holds much of the 64 MiB file in memory";

  ReadToClose(slow, received);
  ASSERT_EQ(received.size(), head.size() + kBigSize) << "the body must arrive whole";
  std::string body = received.substr(head.size());
  for (const auto& [offset, byte] : markers) {
    EXPECT_EQ(body[static_cast<std::size_t>(offset)], byte) << "at offset " << offset;
    body[static_cast<std::size_t>(offset)] = '\0';
  }
  EXPECT_TRUE(ZerosFrom(body, 0)) << "every other byte of the file is zero";
  StopCleanly(proc);
}

TEST(Transfers, AClientThatLeavesMidTransferFreesItsSlot) {
  SiteDir site;
  site.Write("options/sockets.dat", "1\r\n");
  site.Write("www/hello.txt", "Hello, world!\r\n");
  WriteSparse(site, "www/big.bin", kBigSize);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  {
    Client leaving(site.Port());
    ASSERT_TRUE(leaving.Send(Get("/big.bin")));
    const std::string received = ReadHead(leaving, 15s);
    ASSERT_NE(received.find("\r\n\r\n"), std::string::npos) << "the big file never started";
    // Closing with unread data makes the kernel reset the connection under the transfer.
  }
  EXPECT_EQ(Exchange(site.Port(), Get("/hello.txt"), 20s),
            FileAnswer(site, "www/hello.txt", "text/plain", "Hello, world!\r\n"));
  EXPECT_TRUE(proc.Running());
  StopCleanly(proc);
}

TEST(Transfers, AFileTruncatedDuringItsTransferEndsTheConnectionEarly) {
  SiteDir site;
  WriteSparse(site, "www/big.bin", kBigSize);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  Client client(site.Port());
  ASSERT_TRUE(client.Send(Get("/big.bin")));
  std::string received = ReadHead(client);
  const std::string head = FileHead(site, "www/big.bin", "200 Ok", "application/octet-stream", kBigSize);
  ASSERT_TRUE(received.starts_with(head)) << received.substr(0, 300);

  // The server is stalled on our full buffers, far from the end; the file now shrinks.
  std::error_code error;
  fs::resize_file(site.Root() / "www/big.bin", 1024 * 1024, error);
  ASSERT_FALSE(error) << error.message();
  ReadToClose(client, received);
  ASSERT_TRUE(client.WaitClosed(0ms)) << "the connection must end";

  const std::size_t body = received.size() - head.size();
  EXPECT_LT(body, static_cast<std::size_t>(kBigSize)) << "the body must end short";
  EXPECT_TRUE(ZerosFrom(received, head.size())) << "only bytes the file held may be sent";
  EXPECT_TRUE(proc.Running());
  StopCleanly(proc);
}

}  // namespace
}  // namespace e2e
