// Hostile requests against the real server: paths and hosts that try to climb out of the site
// folder, line ends and control bytes that try to reach a head or a log line, file names that try
// to inject HTML into a listing, and Range values that try to overflow, on files past 4 GiB too.
// Canaries stand above the site folder and in a second site; every answer is checked whole.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

/// The type every .bin file is answered with.
constexpr std::string_view kBinType = "application/octet-stream";
constexpr std::string_view kCanaryAbove = "CANARY-above-the-site";
constexpr std::string_view kCanarySecond = "CANARY-in-the-second-site";
/// A site with a canary file and folder above www/ and a second site holding its own canary.
/// The second site comes first in the table, so the default site (the last entry) is www.
void WriteCanaries(SiteDir& site) {
  site.Write("canary.txt", kCanaryAbove);
  site.Write("canary/index.html", kCanaryAbove);
  site.Write("site2/secret.txt", kCanarySecond);
  site.Write("site2/index.html", kCanarySecond);
  site.Write("options/domains.dat",
             "\"second.invalid\",\"site2\"\r\n\"default.invalid\",\"www\"\r\n");
  site.Write("www/inside.txt", "inside");
  site.Write("www/docs/readme.txt", "docs");
}

/// The head lines an answer of this server may carry (the status line aside); the Date line as
/// the harness leaves it once it has checked it.
bool KnownHeadLine(const std::string& line) {
  if (line + "\r\n" == kDateChecked) return true;
  static const std::regex known(
      R"(Cache-Control: (max-age=500|no-store)|Connection: close|Server: Tallowmere|)"
      R"(Content-Type: (text/plain|text/html|image/gif|application/octet-stream|)"
      R"(text/html; charset=utf-8|Text/Plain|TEXT/PLAIN)|Content-Length: [0-9]+|)"
      R"(Accept-Ranges: bytes|ETag: "[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+"|)"
      R"(Last-Modified: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} )"
      R"([0-9]{2}:[0-9]{2}:[0-9]{2} GMT|)"
      R"(Content-Range: bytes ([0-9]+-[0-9]+|\*)/[0-9]+|Location: (http://|/)[^\r\n]*)");
  return std::regex_match(line, known);
}

/// Whether `answer` is one of the server's answers: a canned text byte for byte, or a known
/// status line with known head lines only. Says why not in `why`.
bool OneOfTheServersAnswers(const std::string& answer, std::string& why) {
  if (answer == kPage400 || answer == kPage404 || answer == kSetupError) return true;
  const std::size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    why = "no complete head";
    return false;
  }
  const std::string head = answer.substr(0, headEnd + 2);
  std::size_t at = head.find("\r\n");
  const std::string status = head.substr(0, at);
  static const std::set<std::string> statuses = {
      "HTTP/1.0 200 Ok", "HTTP/1.0 206 Partial Content", "HTTP/1.0 304 Not Modified",
      "HTTP/1.0 416 Range Not Satisfiable", "HTTP/1.0 302 Redirected"};
  if (!statuses.contains(status)) {
    why = "unknown status line: " + status;
    return false;
  }
  for (at += 2; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    if (!KnownHeadLine(line)) {
      why = "unknown or injected head line: " + line;
      return false;
    }
    at = end + 2;
  }
  return true;
}

/// The head of `answer`, up to the empty line (all of it when there is none).
std::string HeadOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n")); }

/// Checks one answer to a hostile request: the server's own, no canary in it.
void ExpectSafe(const std::string& answer) {
  std::string why;
  EXPECT_TRUE(OneOfTheServersAnswers(answer, why)) << why << "\n" << answer.substr(0, 400);
  EXPECT_EQ(answer.find(kCanaryAbove), std::string::npos) << "the canary above the site";
  EXPECT_EQ(answer.find(kCanarySecond), std::string::npos) << "the second site's canary";
  // A listing of the working directory would name the canary and the options folder.
  EXPECT_EQ(answer.find("HREF=\"canary"), std::string::npos) << answer.substr(0, 400);
  EXPECT_EQ(answer.find("HREF=\"options\""), std::string::npos) << answer.substr(0, 400);
  EXPECT_EQ(answer.find("HREF=\"site2\""), std::string::npos) << answer.substr(0, 400);
}

/// Ways to write "..": encoded, double-encoded, overlong UTF-8, padded and case variants.
const std::vector<std::string> kDotDots = {
    "..",         "%2e%2e",     "%2E%2E",        ".%2e",         "%2e.",
    "%2E.",       "%252e%252e", "%c0%ae%c0%ae",  "%C0%AE%C0%AE", "%e0%80%ae%e0%80%ae",
    "...",        "....",       "..%20",         "..%00",        "%u002e%u002e",
    "..%2e",      ". .",        "..."};
/// Ways to write a separator: both slashes, encoded in both cases, doubled, overlong.
const std::vector<std::string> kSeparators = {
    "/",  "\\",    "%2f",    "%2F",    "%5c", "%5C", "%252f", "%255c",
    "//", "\\\\", "%c0%af", "%c1%9c", "/./", "%2f%2f"};

TEST(Attacks, TraversalFormsNeverReachACanary) {
  SiteDir site;
  WriteCanaries(site);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  // Every pairing of a dot-dot form with a separator form, climbing once and twice, to a file
  // above the site, to a folder above it, and into the second site.
  std::vector<std::string> paths;
  for (const std::string& up : kDotDots) {
    for (const std::string& sep : kSeparators) {
      paths.push_back("/" + up + sep + "canary.txt");
      paths.push_back("/docs" + sep + up + sep + up + sep + "site2" + sep + "secret.txt");
    }
    paths.push_back("/" + up + "/canary/");
  }
  // Forms that are no pairing: drive letters, trailing dots and blanks, NUL, case, wildcards.
  const char* extras[] = {
      "/C:/canary.txt",        "/c:%5c..%5ccanary.txt",     "/C:\\..\\canary.txt",
      "/..:/canary.txt",       "/../canary.txt.",           "/../canary.txt%20",
      "/../canary.txt%20%20.", "/../canary.txt::$DATA",     "/../CANARY.TXT",
      "/../Canary.Txt",        "/%2E%2e/CaNaRy.TxT",        "/../canary.txt%00.html",
      "/%00../canary.txt",     "/../canary.*",              "/../canar?.txt",
      "/..%2fcanary%2etxt",    "/../site2/SECRET.TXT",      "/.../.../canary.txt",
      "/.%00./canary.txt",     "/%2e%00%2e/canary.txt",     "/..;/canary.txt",
      "/..%09/canary.txt",     "/..%0d%0a/canary.txt",      "/%%32%65%%32%65/canary.txt",
      "/%25%32%65%25%32%65/canary.txt",                     "/../",
      "/..",                   "/%2e%2e",                   "/%2e%2e%5c",
      "/../site2/",            "/..\\site2\\",              "/.././.././canary.txt",
  };
  for (const char* extra : extras) paths.push_back(extra);
  ASSERT_GE(paths.size(), 50u);

  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ExpectSafe(Exchange(site.Port(), Get(path)));
  }
  // The canaries are really there: the second site serves its own to its own host.
  const std::string own = Exchange(site.Port(), Get("/secret.txt", "Host: second.invalid\r\n"));
  EXPECT_NE(own.find(kCanarySecond), std::string::npos) << own;
  EXPECT_TRUE(proc.Running());
  StopCleanly(proc);
}

TEST(Attacks, HostValuesThatClimbGetTheDefaultSite) {
  SiteDir site;
  WriteCanaries(site);
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  const char* hosts[] = {
      "..",           "../",          "..\\",           "../site2",         "..\\site2",
      "/",            "\\",           ".",              "%2e%2e",           "second.invalid/..",
      "second.invalid\\..\\", "site2",  "C:",           "C:\\",             "\\\\server\\share",
      "default.invalid/../..", "default.invalid\\..", "*",  "?",              "second.invalid.",
  };
  for (const char* host : hosts) {
    for (const char* path : {"/inside.txt", "/canary.txt", "/secret.txt", "/", "/docs"}) {
      SCOPED_TRACE(std::string("Host: ") + host + " path " + path);
      const std::string answer = Exchange(site.Port(), Get(path, "Host: " + std::string(host) + "\r\n"));
      ExpectSafe(answer);
      if (std::string_view(path) == "/inside.txt") {
        EXPECT_TRUE(answer.ends_with("\r\n\r\ninside")) << "an unknown host gets the default site";
      }
    }
  }
  StopCleanly(proc);
}

TEST(Attacks, LineEndsAndControlBytesReachNoHeadAndNoLogLine) {
  SiteDir site;
  WriteCanaries(site);
  site.Write("options/loginfo.dat", "1,0,1\r\n");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  struct Case {
    std::string request;
    const char* loggedFrom;  // what refer.log shows after "FROM   ", nullptr: no line
  };
  const Case cases[] = {
      // Redirects echo the host and the raw path: a line end there would start a head line.
      {Get("/docs", "Host: evil\rX-Injected: 1\r\n"), nullptr},
      {Get("/docs", "Host: evil\nX-Injected: 1\r\n"), nullptr},
      {Get("/docs", "Host: evil\r\n X-Injected: 1\r\n"), nullptr},
      {Get("/docs%0d%0aX-Injected:%201", "Host: default.invalid\r\n"), nullptr},
      {Get("/docs%0aX-Injected:%201", "Host: default.invalid\r\n"), nullptr},
      {Get("/docs?%0d%0aX-Injected: 1", "Host: default.invalid\r\n"), nullptr},
      {"GET /docs\rX-Injected: 1 HTTP/1.0\r\nHost: default.invalid\r\n\r\n", nullptr},
      {"GET /docs\nX-Injected: 1\r\nHost: default.invalid\r\n\r\n", nullptr},
      // Referrers go to the log: a line end must not start a line of their own. A bare CR
      // inside a field, a bare LF that starts a line with no colon, or a NUL make the request
      // one that cannot be read for sure: the 400 page, and no line at all.
      {Get("/inside.txt", "Host: default.invalid\r\nReferer: http://evil.invalid/\rINJECTED-LINE\r\n"),
       nullptr},
      {Get("/inside.txt", "Host: default.invalid\r\nReferer: http://evil.invalid/\nINJECTED-LINE\r\n"),
       nullptr},
      {Get("/inside.txt", "Host: default.invalid\r\nReferer: http://e.invalid/%0d%0aINJECTED-LINE\r\n"),
       "e.invalid/%0d%0aINJECTED-LINE"},
      {Get("/inside.txt", "Host: default.invalid\r\nReferer: http://c.invalid/\x1b]0;x\x07\x01\r\n"),
       "c.invalid/\\x1B]0;x\\x07\\x01"},
      {Get("/inside.txt", "Host: default.invalid\r\nReferer: http://n.invalid/a\0b\r\n"s), nullptr},
  };
  std::vector<std::string> logged;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string answer = Exchange(site.Port(), c.request);
    ExpectSafe(answer);
    EXPECT_EQ(HeadOf(answer).find("X-Injected"), std::string::npos)
        << "an injected name may only stand in the body";
    if (c.loggedFrom) logged.push_back(c.loggedFrom);
  }

  // Every log line has the server's own form; no client byte began a line of its own.
  const std::regex referLine(R"(\d\d-\d\d-\d{4}:\d\d:\d\d:\d\d->.*   FROM   (.*))");
  std::ifstream refer(site.Root() / "logs/refer.log", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(refer)), std::istreambuf_iterator<char>());
  std::vector<std::string> froms;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a log line without its CR LF";
    const std::string line = all.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a bare line end inside a line";
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, referLine)) << line;
    froms.push_back(match[1]);
    start = end + 2;
  }
  EXPECT_EQ(froms, logged);
  const std::string main = site.Read("logs/main.log");
  EXPECT_EQ(main.find("INJECTED"), std::string::npos);
  EXPECT_EQ(main.find("X-Injected"), std::string::npos);
  StopCleanly(proc);
}

/// The entries of a listing page: the decoded link targets and the unescaped link texts.
struct Entry {
  std::string href;
  std::string text;
};

/// `text` with every %XX turned back into its byte.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

/// `text` with the five character references of the listing turned back.
std::string HtmlUnescape(std::string text) {
  const std::pair<std::string, std::string> refs[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [ref, c] : refs) {
    for (std::size_t at = text.find(ref); at != std::string::npos; at = text.find(ref, at + 1))
      text.replace(at, ref.size(), c);
  }
  return text;
}

/// Parses a listing body strictly: top, entry lines only, footer. Fails the test otherwise.
std::vector<Entry> ListingEntries(const std::string& answer) {
  std::vector<Entry> entries;
  const std::size_t top = answer.find("<HR>\r\n");
  EXPECT_NE(top, std::string::npos) << answer.substr(0, 400);
  if (top == std::string::npos) return entries;
  const std::string footer =
      "<BR><FONT SIZE=-1><I>Served by Tallowmere</I></FONT>\r\n</BODY>\r\n</HTML>";
  EXPECT_TRUE(answer.ends_with(footer)) << "the page must end with its footer";
  const std::string body = answer.substr(top + 6, answer.size() - top - 6 - footer.size());
  // Only the HTML markup the listing writes; names may hold anything but < > and ".
  static const std::regex entry(
      R"re(<BR><A HREF="([A-Za-z0-9%._~-]*)"><IMG SRC="/\?WS=(Binary|Folder)\.gif" BORDER=0>([^<>"]*)</A>\r\n)re");
  auto begin = body.cbegin();
  std::smatch match;
  while (begin != body.cend()) {
    if (!std::regex_search(begin, body.cend(), match, entry,
                           std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "not an entry line: " << std::string(begin, body.cend()).substr(0, 200);
      break;
    }
    entries.push_back({PercentDecode(match[1].str()), HtmlUnescape(match[3].str())});
    begin = match[0].second;
  }
  return entries;
}

TEST(Attacks, ListingNamesCannotInjectHtml) {
  SiteDir site;
  WriteCanaries(site);
  const std::vector<std::string> names = {
      "<script>alert(1)<\\script>.txt",
      "x\" onmouseover=\"alert(1).txt",
      "it's.txt",
      "a&amp;b.txt",
      "<\\A><\\BODY><H1>fake",
      "<img src=x onerror=alert(1)>",
      "..%2f..%2fcanary.txt",
      "%3Cb%3E.txt",
      "a\r\nX-Injected: 1",
      "tab\there",
      "\x1b[2J",
      std::string(200, '<'),
      "plain.txt",
  };
  for (const std::string& name : names) site.Write("www/list/" + name, "x");
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  for (const char* host : {"default.invalid", "<script>alert(2)</script>", "a\"b'c&d"}) {
    SCOPED_TRACE(host);
    const std::string answer = Exchange(site.Port(), Get("/list/", "Host: " + std::string(host) + "\r\n"));
    ExpectSafe(answer);
    EXPECT_EQ(answer.find("<script"), std::string::npos) << "raw markup from a name or the host";
    EXPECT_EQ(answer.find("<H1>fake"), std::string::npos);
    EXPECT_EQ(HeadOf(answer).find("X-Injected"), std::string::npos);
    std::set<std::string> listed;
    for (const Entry& e : ListingEntries(answer)) {
      EXPECT_EQ(e.href, e.text) << "link and text name the same entry";
      listed.insert(e.text);
    }
    std::set<std::string> expected(names.begin(), names.end());
    expected.insert({".", ".."});
    EXPECT_EQ(listed, expected);
  }
  // The links work: each name, encoded as the listing encodes it, fetches its own file.
  const std::string link = Exchange(site.Port(), Get("/list/x%22%20onmouseover%3D%22alert%281%29.txt"));
  EXPECT_TRUE(link.starts_with("HTTP/1.0 200 Ok\r\n")) << link.substr(0, 200);
  StopCleanly(proc);
}

TEST(Attacks, RangeValuesThatTryToOverflow) {
  SiteDir site;
  WriteCanaries(site);
  std::string small;
  for (int i = 0; i < 1000; ++i) small.push_back(static_cast<char>('a' + i % 26));
  site.Write("www/r.bin", small);
  constexpr int64_t kBig = 5LL * 1024 * 1024 * 1024;  // past 4 GiB, sparse on disk
  constexpr int64_t k4G = 4LL * 1024 * 1024 * 1024;
  WriteSparse(site, "www/big.bin", kBig,
              {{0, 'S'}, {k4G - 1, 'a'}, {k4G, 'b'}, {k4G + 1, 'c'}, {kBig - 1, 'E'}});
  ServerProcess proc(site);
  ASSERT_TRUE(proc.WaitServing(site.Port()));

  std::string manyRanges = "bytes=0-0";
  for (int i = 1; i < 2000; ++i) manyRanges += "," + std::to_string(i) + "-" + std::to_string(i);
  struct Case {
    std::string range;
    std::string answer;  // the whole answer for r.bin
  };
  const std::string whole = FileHead(site, "www/r.bin", "200 Ok", kBinType, 1000) + small;
  const std::string notSatisfiable =
      FileHead(site, "www/r.bin", "416 Range Not Satisfiable", kBinType, 0, "bytes */1000");
  auto part = [&](int64_t first, int64_t last) {
    return FileHead(site, "www/r.bin", "206 Partial Content", kBinType, last - first + 1,
                    "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/1000") +
           small.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
  };
  const Case cases[] = {
      {"bytes=99999999999999999999-", notSatisfiable},
      {"bytes=18446744073709551616-18446744073709551617", notSatisfiable},
      {"bytes=9223372036854775807-", notSatisfiable},
      {"bytes=4294967296-", notSatisfiable},
      {"bytes=2147483648-2147483649", notSatisfiable},
      {"bytes=0-99999999999999999999", part(0, 999)},
      {"bytes=990-9223372036854775807", part(990, 999)},
      {"bytes=-99999999999999999999", part(0, 999)},
      {"bytes=-9223372036854775808", part(0, 999)},
      {"bytes=-4294967297", part(0, 999)},
      {"bytes=-0", notSatisfiable},
      {"bytes=-1", part(999, 999)},
      {"bytes=-1-5", whole},
      {"bytes=--5", whole},
      {"bytes=5-3", whole},
      {"bytes=+10-", whole},
      {"bytes=0x10-", whole},
      {"bytes=1e3-", whole},
      {"bytes=10.5-", whole},
      {"bytes=0-1,2-3", whole},
      {manyRanges, whole},
      {"bytes=" + std::string(10000, '9') + "-", notSatisfiable},
      {"bytes=" + std::string(5000, '0') + "7-8", part(7, 8)},
      {"bytes= 10 - 20 ", part(10, 20)},
      {"items=0-5", whole},
      {"bytes=\x01-\x02", whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.substr(0, 60));
    const std::string answer = Exchange(site.Port(), Get("/r.bin", "Host: default.invalid\r\nRange: " + c.range + "\r\n"));
    ExpectSafe(answer);
    EXPECT_EQ(answer, c.answer);
  }

  // Past 4 GiB: positions and lengths that a 32-bit number would wrap.
  struct BigCase {
    const char* range;
    std::string answer;
  };
  const std::string bigLength = std::to_string(kBig);
  const BigCase bigCases[] = {
      {"bytes=4294967295-4294967297",
       FileHead(site, "www/big.bin", "206 Partial Content", kBinType, 3, "bytes 4294967295-4294967297/" + bigLength) +
           "abc"},
      {"bytes=-1", FileHead(site, "www/big.bin", "206 Partial Content", kBinType, 1,
                            "bytes " + std::to_string(kBig - 1) + "-" + std::to_string(kBig - 1) +
                                "/" + bigLength) + "E"},
      {"bytes=5368709119-", FileHead(site, "www/big.bin", "206 Partial Content", kBinType, 1,
                                     "bytes 5368709119-5368709119/" + bigLength) + "E"},
      {"bytes=5368709120-",
       FileHead(site, "www/big.bin", "416 Range Not Satisfiable", kBinType, 0, "bytes */" + bigLength)},
      {"bytes=0-0",
       FileHead(site, "www/big.bin", "206 Partial Content", kBinType, 1, "bytes 0-0/" + bigLength) + "S"},
  };
  for (const auto& c : bigCases) {
    SCOPED_TRACE(c.range);
    const std::string answer = Exchange(site.Port(), Get("/big.bin", "Host: default.invalid\r\nRange: " + std::string(c.range) + "\r\n"));
    ExpectSafe(answer);
    EXPECT_EQ(answer, c.answer);
  }
  // The whole file and a start past 4 GiB announce their true lengths; only the heads are read.
  for (const auto& [range, head] :
       {std::pair<std::string, std::string>{"", FileHead(site, "www/big.bin", "200 Ok", kBinType, kBig)},
        {"bytes=4294967296-", FileHead(site, "www/big.bin", "206 Partial Content", kBinType, kBig - k4G,
                                       "bytes 4294967296-" + std::to_string(kBig - 1) + "/" + bigLength)}}) {
    SCOPED_TRACE(range);
    Client client(site.Port());
    ASSERT_TRUE(client.Send(Get("/big.bin", range.empty() ? "Host: default.invalid\r\n"
                                                          : "Host: default.invalid\r\nRange: " + range + "\r\n")));
    std::string received = ReadHead(client);  // its Date line checked
    for (int i = 0; i < 100 && received.size() < head.size() + 1; ++i) received += client.ReadSome(100ms);
    ASSERT_GT(received.size(), head.size());
    EXPECT_EQ(received.substr(0, head.size()), head);
    EXPECT_EQ(received[head.size()], range.empty() ? 'S' : 'b');
  }
  EXPECT_TRUE(proc.Running());
  StopCleanly(proc);
}

}  // namespace
}  // namespace e2e
