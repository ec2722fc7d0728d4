// Fuzzes a whole connection on the fake transport: it gets the input in pieces, with pauses,
// the client leaving and the sweep ending it in between. Properties: no crash, no sanitizer
// report, nothing of the canary above the site folder, and every answer is one of the server's
// own (in the orderly mode, where pieces arrive only once the last answer has finished, the whole
// sent text is checked as a sequence of complete answers). With persistent connections on,
// requests follow each other on the connection, pipelined or not, and the canary and the
// handlers' end are checked as ever. With compressed answers on (copies beside some files, and
// copies made of text), an encoded answer must say so, vary, offer no ranges, and decode to
// the file or listing it stands for. A served folder (its built-in configuration with CORS and
// app routes on, a dotfile and a link out of it among its files) answers only in its own ways:
// 405, the preflight's 204 whose echoed names are names alone, the listing for people, and
// never the link's target or the dotfile.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "http/answer_head.h"
#include "http/request_head.h"
#include "platform/codecs.h"
#include "platform/compression_jobs.h"
#include "site/serve_configuration.h"
#include "support/connection_fixture.h"
#include "support/decoded.h"
#include "support/settled_clock.h"

namespace {

using tallowmere::testing::ConnectionFixture;

/// The canary above the site folders. It holds a line end and a "<", which neither an echoed
/// Host value or path (no line ends) nor a listing heading (escaped) can produce.
constexpr std::string_view kCanary = "CANARY\r\n<9d1e>";
constexpr std::string_view kSetupError =
    "HTTP/1.0 404 Not Found\r\nContent-Type: Text/Plain\r\n\r\n"
    "Server Setup Error; a Folder defined in the domain folder was not defined correctly "
    "(namely the one you are using";
constexpr std::string_view kListingEnd = "</BODY>\r\n</HTML>";

/// A text file worth compressing, with copies beside it in brotli and gzip.
const std::string& PageText() {
  static const std::string text = [] {
    std::string page;
    for (int i = 0; i < 40; ++i) page += "a line of the page, number " + std::to_string(i) + "\r\n";
    return page;
  }();
  return text;
}

/// The loaded configurations, made once: loading writes files, which a run of millions cannot
/// afford. The second has persistent connections on, the third compressed answers (copies made
/// at once, here, and kept for the whole run).
struct Fixtures {
  ConnectionFixture f;
  std::shared_ptr<const tallowmere::Configuration> plain;
  std::shared_ptr<const tallowmere::Configuration> kept;
  std::shared_ptr<const tallowmere::Configuration> compressed;
  std::shared_ptr<const tallowmere::Configuration> served;
  tallowmere::CompressionJobs jobs{nullptr, tallowmere::CompressedCache::kDefaultBudget,
                                   tallowmere::testing::Later};
};

Fixtures& Fixture() {
  static Fixtures* fixtures = [] {
    auto* all = new Fixtures();  // lives for the whole run, like the server it stands for
    ConnectionFixture& f = all->f;
    f.folder.Write("canary.txt", kCanary);
    f.folder.Write("www/hello.txt", "Hello, world!\r\n");
    f.folder.Write("www/big.bin", std::string(1500, 'b'));
    f.folder.Write("www/empty.txt", "");
    f.folder.Write("www/sub/index.htm", "<p>sub index</p>");
    f.folder.Write("www/list/a&b.txt", "amp");
    f.folder.Write("www/list/x\"><script>.html", "quote");
    f.folder.Write("www/list/deeper/y.txt", "y");
    f.folder.Write("other/site2.txt", "second site");
    f.folder.Write("www/page.txt", PageText());
    f.folder.Write("www/made.txt", PageText() + PageText());
    for (const tallowmere::ContentCoding coding :
         {tallowmere::ContentCoding::Brotli, tallowmere::ContentCoding::Gzip}) {
      const std::optional<std::string> copy = tallowmere::CompressWhole(coding, PageText());
      FUZZ_CHECK(copy.has_value(), "no copy of the page could be made");
      f.folder.Write("www/page.txt" + std::string(tallowmere::SidecarSuffix(coding)), *copy);
    }
    // The served folder: an app's page, a dotfile, and a link to the canary outside it.
    f.folder.Write("served/index.html", "<p>app page</p>");
    f.folder.Write("served/notes.txt", "served notes");
    f.folder.Write("served/.env", kCanary);
    f.folder.Write("served/sub/deep.txt", "deep");
    std::error_code linked;
    std::filesystem::create_symlink(f.folder.Path() / "canary.txt",
                                    f.folder.Path() / "served" / "out.txt", linked);
    FUZZ_CHECK(!linked, "the link out of the served folder could not be made");
    // Referrers on, so their line is made too; the main log off, so it does not grow.
    f.folder.Write("options/loginfo.dat", "0,0,1\r\n");
    f.Load();
    all->plain = f.config;
    auto kept = std::make_shared<tallowmere::Configuration>(*f.config);
    kept->http.KeepAliveSeconds = 5;
    all->kept = std::move(kept);
    auto compressed = std::make_shared<tallowmere::Configuration>(*f.config);
    compressed->http.Compress = 2;
    all->compressed = std::move(compressed);
    tallowmere::ServeSettings settings;
    settings.folder = (f.folder.Path() / "served").string();
    settings.compress = 0;
    settings.http.KeepAliveSeconds = 0;  // one answer per connection, as the checker reads them
    settings.http.ConsoleLog = false;
    settings.http.Cors = true;
    settings.http.Spa = true;
    all->served = tallowmere::ServeConfiguration(settings);
    f.compressions = &all->jobs;
    static const std::filesystem::path folder = f.folder.Path();
    std::atexit([] {
      std::error_code ignored;  // a folder left behind in /tmp harms nothing
      std::filesystem::current_path("/", ignored);
      std::filesystem::remove_all(folder, ignored);
    });
    return all;
  }();
  return *fixtures;
}

/// The value of header `name` in the head lines `head` ("" when absent).
std::string HeadValue(std::string_view head, std::string_view name) {
  const std::string key = "\r\n" + std::string(name) + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  return std::string(head.substr(start, head.find("\r\n", start) - start));
}

/// Whether every line of a listing body is one the listing writes, with names escaped and no
/// entry from above the site folders.
bool WellFormedListing(std::string_view body) {
  static const std::regex top(R"(<HTML>\r\n<BODY>\r\n<H1>Directory Listing of: [^<>"\r\n]*</H1>\r\n<HR>\r\n)");
  static const std::regex entry(
      R"(<BR><A HREF="[A-Za-z0-9%._~-]*"><IMG SRC="/\?WS=(Binary|Folder)\.gif" BORDER=0>[^<>"\r\n]*</A>)");
  const std::size_t topEnd = body.find("<HR>\r\n");
  if (topEnd == std::string_view::npos) return false;
  const std::string topText(body.substr(0, topEnd + 6));
  if (!std::regex_match(topText, top)) return false;
  std::size_t at = topEnd + 6;
  const std::string footer = "<BR><FONT SIZE=-1><I>Served by Tallowmere</I></FONT>\r\n";
  while (body.compare(at, footer.size(), footer) != 0) {
    const std::size_t end = body.find("\r\n", at);
    if (end == std::string_view::npos) return false;
    const std::string line(body.substr(at, end - at));
    if (!std::regex_match(line, entry)) return false;
    // Names only the working folder holds: a listing of it would have left the sites.
    for (const char* outside : {"\"canary.txt\"", "\"options\"", "\"logs\"", "\"www\""})
      if (line.find(outside) != std::string::npos) return false;
    at = end + 2;
  }
  return body.substr(at) == footer + std::string(kListingEnd);
}

/// Whether `rest` begins the next answer, or nothing follows: where the head of a HEAD answer,
/// which has no body, may end. No file of the fixture begins with these bytes.
bool NextAnswerOrEnd(std::string_view rest) { return rest.empty() || rest.starts_with("HTTP/1.0 "); }

/// Reads one answer from the front of `rest`; its length, or 0 when it is none of the server's.
/// `headOnly`: the answers are to a HEAD request, so each is a head without its body.
std::size_t OneAnswer(std::string_view rest, const ConnectionFixture& f, bool headOnly) {
  for (std::string_view fixed : {std::string_view(f.config->page400.text),
                                 std::string_view(f.config->page404.text), kSetupError}) {
    // A HEAD request gets the page up to its first empty line.
    const std::string_view expected = headOnly ? tallowmere::RawPageHead(fixed) : fixed;
    if (rest.starts_with(expected) && (!headOnly || NextAnswerOrEnd(rest.substr(expected.size()))))
      return expected.size();
  }
  const std::size_t headEnd = rest.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return 0;
  const std::string_view head = rest.substr(0, headEnd + 2);  // keeps the last line's CR LF
  const std::size_t statusEnd = head.find("\r\n");
  const std::string_view status = head.substr(0, statusEnd);
  const std::string_view body = rest.substr(headEnd + 4);

  // Every head line must be one the server writes.
  static const std::regex line(
      R"((Cache-Control: (max-age=500|no-store)|Connection: close|Server: Tallowmere|)"
      R"(Content-Type: [!-~][ -~]*|Content-Length: [0-9]+|Accept-Ranges: (bytes|none)|)"
      R"(Content-Encoding: (br|zstd|gzip)|Vary: Accept-Encoding|)"
      R"(Content-Range: bytes ([0-9]+-[0-9]+|\*)/[0-9]+|ETag: "[0-9a-f]+(-[0-9a-f]+){3}(-(br|zst|gz))?"|)"
      R"(Last-Modified: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT|)"
      R"(Location: (http://|/)[^\r\n]*))");
  for (std::size_t at = statusEnd + 2; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    if (!std::regex_match(std::string(head.substr(at, end - at)), line)) return 0;
    at = end + 2;
  }

  static constexpr std::string_view kStatuses[] = {
      "HTTP/1.0 200 Ok", "HTTP/1.0 206 Partial Content", "HTTP/1.0 304 Not Modified",
      "HTTP/1.0 302 Redirected", "HTTP/1.0 416 Range Not Satisfiable"};
  if (std::find(std::begin(kStatuses), std::end(kStatuses), status) == std::end(kStatuses)) return 0;

  const std::string type = HeadValue(head, "Content-Type");
  const std::string encoding = HeadValue(head, "Content-Encoding");
  // An encoded answer is a whole representation that depends on Accept-Encoding: never a range.
  if (!encoding.empty()) {
    if (HeadValue(head, "Vary") != "Accept-Encoding") return 0;
    if (status == "HTTP/1.0 206 Partial Content" || status == "HTTP/1.0 416 Range Not Satisfiable")
      return 0;
    if (status == "HTTP/1.0 200 Ok" && !HeadValue(head, "Accept-Ranges").empty() &&
        HeadValue(head, "Accept-Ranges") != "none")
      return 0;
  }
  std::size_t bodySize = 0;
  if (status == "HTTP/1.0 304 Not Modified") {
    if (HeadValue(head, "ETag").empty() || HeadValue(head, "Last-Modified").empty()) return 0;
  } else if (headOnly) {
    if (!NextAnswerOrEnd(body)) return 0;  // a body after the head of a HEAD answer
  } else if (status == "HTTP/1.0 302 Redirected") {
    const std::string location = HeadValue(head, "Location");
    if (!body.starts_with(location)) return 0;
    bodySize = location.size();
  } else if (status == "HTTP/1.0 200 Ok" && type == "TEXT/PLAIN") {
    if (!body.starts_with("RELOAD COMPLETE.")) return 0;
    bodySize = 16;
  } else if (status == "HTTP/1.0 200 Ok" && type == "image/gif") {
    for (std::string_view icon : {"GIF89a-binary", "GIF89a-folder"})
      if (body.starts_with(icon)) bodySize = icon.size();
  } else if (status == "HTTP/1.0 200 Ok" && type == "text/html; charset=utf-8" &&
             HeadValue(head, "Server").empty() && encoding == "gzip") {
    // A compressed listing runs to the close, and decodes to a listing.
    const std::optional<std::string> page = tallowmere::testing::Gunzip(body);
    if (!page || !page->ends_with(kListingEnd) || !WellFormedListing(*page)) return 0;
    bodySize = body.size();
  } else if (status == "HTTP/1.0 200 Ok" && type == "text/html; charset=utf-8" &&
             HeadValue(head, "Server").empty() && encoding.empty()) {
    const std::size_t end = body.find(kListingEnd);
    if (end == std::string_view::npos) return 0;
    bodySize = end + kListingEnd.size();
    if (!WellFormedListing(body.substr(0, bodySize))) return 0;
  } else if (status == "HTTP/1.0 200 Ok" || status == "HTTP/1.0 206 Partial Content" ||
             status == "HTTP/1.0 416 Range Not Satisfiable") {
    // "Content-Length:" and a blank, as HeadValue's key expects.
    const std::size_t at = head.find("\r\nContent-Length: ");
    if (at == std::string_view::npos) return 0;
    bodySize = std::stoul(std::string(head.substr(at + 18)));
    if (bodySize > body.size()) return 0;
    if (status != "HTTP/1.0 200 Ok" && HeadValue(head, "Content-Range").empty()) return 0;
    // An encoded file decodes to one of the files that have copies.
    if (!encoding.empty()) {
      const tallowmere::ContentCoding coding =
          encoding == "br" ? tallowmere::ContentCoding::Brotli
                           : encoding == "gzip" ? tallowmere::ContentCoding::Gzip
                                                : tallowmere::ContentCoding::Zstd;
      const std::optional<std::string> decoded =
          tallowmere::testing::Decode(coding, body.substr(0, bodySize));
      if (!decoded || (*decoded != PageText() && *decoded != PageText() + PageText())) return 0;
    }
  } else {
    return 0;
  }
  return headEnd + 4 + bodySize;
}

/// Whether `body` is a whole listing for people: every line one the page writes, names escaped,
/// and no entry that is a dotfile or the link out of the folder.
bool WellFormedPeopleListing(std::string_view body) {
  static const std::regex fixed(
      R"(<!DOCTYPE html>|<html>|<head>|<meta charset="utf-8">|)"
      R"(<meta name="viewport" content="width=device-width, initial-scale=1">|</head>|<body>|)"
      R"(<table>|<thead><tr><th>Name</th><th>Size</th><th>Modified \(UTC\)</th></tr></thead>|)"
      R"(<tbody>|</tbody>|</table>|<footer>Served by Tallowmere</footer>|</body>|</html>|)"
      R"(<style>[^<>]*</style>|<title>Index of [^<>"]*</title>|)"
      R"(<tr><td><a href="\.\./">\.\./</a></td><td>-</td><td></td></tr>|)"
      R"(<h1>Index of <a href="/">[^<>"]*/</a>(<a href="[A-Za-z0-9%._~/-]*">[^<>"]*/</a>)*[^<>"]*</h1>|)"
      R"(<tr><td><a href="[A-Za-z0-9%._~-]+/?">[^<>"]+</a></td><td>([0-9.]+ [KMGTPE]?i?B|-)</td>)"
      R"(<td>[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}</td></tr>)");
  if (!body.starts_with("<!DOCTYPE html>\n") || !body.ends_with("</html>\n")) return false;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = body.find('\n', at);
    const std::string line(body.substr(at, end - at));
    if (!std::regex_match(line, fixed)) return false;
    for (const char* hidden : {"href=\".env\"", "href=\"out.txt\""})
      if (line.find(hidden) != std::string::npos) return false;
    at = end + 1;
  }
  return true;
}

/// Reads one answer of the served folder from the front of `rest`; its length, or 0 when it is
/// none of its answers. `headOnly` as OneAnswer's.
std::size_t OneServedAnswer(std::string_view rest, bool headOnly) {
  const std::size_t headEnd = rest.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return 0;
  const std::string_view head = rest.substr(0, headEnd + 2);
  const std::size_t statusEnd = head.find("\r\n");
  const std::string_view status = head.substr(0, statusEnd);
  const std::string_view body = rest.substr(headEnd + 4);
  static const std::regex line(
      R"((Cache-Control: no-cache|Connection: close|Server: Tallowmere|)"
      R"(Content-Type: [!-~][ -~]*|Content-Length: [0-9]+|Accept-Ranges: bytes|)"
      R"(Content-Range: bytes ([0-9]+-[0-9]+|\*)/[0-9]+|ETag: "[0-9a-f]+(-[0-9a-f]+){3}"|)"
      R"(Last-Modified: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT|)"
      R"(Location: (http://|/)[^\r\n]*|Allow: GET, HEAD, OPTIONS|)"
      R"(Access-Control-Allow-Methods: GET, HEAD, OPTIONS|Access-Control-Max-Age: 7200|)"
      R"(Access-Control-Allow-Headers: [A-Za-z0-9!#$%&'*+.^_`|~, -]*|)"
      R"(Access-Control-Allow-Origin: \*))");
  for (std::size_t at = statusEnd + 2; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    if (!std::regex_match(std::string(head.substr(at, end - at)), line)) return 0;
    at = end + 2;
  }
  // Every answer a served folder builds lets other origins read it: the field comes last.
  if (!head.ends_with("\r\nAccess-Control-Allow-Origin: *\r\n")) return 0;
  static constexpr std::string_view kStatuses[] = {
      "HTTP/1.0 200 Ok", "HTTP/1.0 206 Partial Content", "HTTP/1.0 304 Not Modified",
      "HTTP/1.0 302 Redirected", "HTTP/1.0 416 Range Not Satisfiable", "HTTP/1.0 404 Not Found",
      "HTTP/1.0 400 Bad Request", "HTTP/1.0 405 Method Not Allowed", "HTTP/1.0 204 No Content"};
  if (std::find(std::begin(kStatuses), std::end(kStatuses), status) == std::end(kStatuses)) return 0;
  const std::string type = HeadValue(head, "Content-Type");
  const std::string length = HeadValue(head, "Content-Length");
  std::size_t bodySize = 0;
  if (status == "HTTP/1.0 304 Not Modified" || status == "HTTP/1.0 204 No Content") {
    // No body by their status.
  } else if (headOnly && length.empty()) {
    if (!NextAnswerOrEnd(body)) return 0;  // a body after the head of a HEAD answer
  } else if (status == "HTTP/1.0 302 Redirected") {
    // Told by the close, as every body the server makes on a connection it ends.
    const std::string location = HeadValue(head, "Location");
    if (!body.starts_with(location)) return 0;
    bodySize = location.size();
  } else if (status == "HTTP/1.0 404 Not Found" && type == "Text/Plain" && length.empty()) {
    // The setup error, for a path that is neither a folder nor a file ("//").
    const std::string_view text = kSetupError.substr(kSetupError.find("\r\n\r\n") + 4);
    if (body.substr(0, text.size()) != text) return 0;
    bodySize = text.size();
  } else if (status == "HTTP/1.0 200 Ok" && type == "image/gif" && length.empty()) {
    // A built-in icon (none for a name that is none), to the close: the one answer left on
    // the connection.
    if (!body.empty() && !body.starts_with("GIF8")) return 0;
    bodySize = body.size();
  } else if (status == "HTTP/1.0 200 Ok" && type == "text/html; charset=utf-8" &&
             HeadValue(head, "Server").empty()) {
    // A listing runs to the close; to a HEAD, its head alone.
    if (headOnly) {
      if (!NextAnswerOrEnd(body)) return 0;
    } else {
      const std::size_t end = body.find("</html>\n");
      if (end == std::string_view::npos) return 0;
      bodySize = end + 8;
      if (!WellFormedPeopleListing(body.substr(0, bodySize))) return 0;
    }
  } else {
    if (length.empty() || length.size() > 9) return 0;
    const std::size_t announced = std::stoul(length);
    bodySize = headOnly ? 0 : announced;
    if (bodySize > body.size()) return 0;
    if (status == "HTTP/1.0 405 Method Not Allowed" &&
        !headOnly && body.substr(0, bodySize) != tallowmere::kMethodNotAllowedBody)
      return 0;
    if (status == "HTTP/1.0 206 Partial Content" && HeadValue(head, "Content-Range").empty())
      return 0;
  }
  return headEnd + 4 + bodySize;
}

/// Whether `sent` is nothing but whole answers of the served folder, one after the other.
bool ServedAnswersOnly(std::string_view sent, bool headOnly) {
  while (!sent.empty()) {
    const std::size_t size = OneServedAnswer(sent, headOnly);
    if (size == 0) return false;
    sent.remove_prefix(size);
  }
  return true;
}

/// Whether `sent` is nothing but whole answers of the server, one after the other.
bool AnswersOnly(std::string_view sent, const ConnectionFixture& f, bool headOnly) {
  while (!sent.empty()) {
    const std::size_t size = OneAnswer(sent, f, headOnly);
    if (size == 0) return false;
    sent.remove_prefix(size);
  }
  return true;
}

/// Whether `sent` begins the way one of the server's answers begins.
bool StartsLikeAnAnswer(std::string_view sent, const ConnectionFixture& f) {
  if (sent.empty()) return true;
  const std::string_view page400 = f.config->page400.text;
  const std::string_view page404 = f.config->page404.text;
  for (std::string_view start :
       {page400, page404, kSetupError, tallowmere::RawPageHead(page400),
        tallowmere::RawPageHead(page404), tallowmere::RawPageHead(kSetupError),
        std::string_view("HTTP/1.0 200 Ok\r\n"), std::string_view("HTTP/1.0 206 Partial Content\r\n"),
        std::string_view("HTTP/1.0 304 Not Modified\r\n"),
        std::string_view("HTTP/1.0 416 Range Not Satisfiable\r\n"),
        std::string_view("HTTP/1.0 302 Redirected\r\n")}) {
    const std::size_t n = std::min(start.size(), sent.size());
    if (sent.substr(0, n) == start.substr(0, n)) return true;
  }
  return false;
}

/// The checker itself must refuse what the server never sends, or every run would pass.
void CheckTheChecker(const ConnectionFixture& f) {
  static bool checked = false;
  if (checked) return;
  checked = true;
  constexpr std::string_view forged[] = {
      "HTTP/1.0 200 Ok\r\nX-Injected: 1\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.0 200 Ok\r\nContent-Length: 5\r\n\r\nabc",
      "HTTP/1.0 500 Oops\r\n\r\n",
      "HTTP/1.0 200 Ok\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<HTML>\r\n<BODY>\r\n<H1>Directory "
      "Listing of: </H1>\r\n<HR>\r\n<BR><A HREF=\"canary.txt\"><IMG SRC=\"/?WS=Binary.gif\" "
      "BORDER=0>canary.txt</A>\r\n<BR><FONT SIZE=-1><I>Served by Tallowmere</I></FONT>\r\n"
      "</BODY>\r\n</HTML>",
      "garbage",
      // Encoded, but saying nothing of Vary, or a range of an encoded body, or bytes that decode
      // to nothing the site holds.
      "HTTP/1.0 200 Ok\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
      "Accept-Ranges: none\r\nContent-Length: 3\r\n\r\nabc",
      "HTTP/1.0 206 Partial Content\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
      "Vary: Accept-Encoding\r\nContent-Range: bytes 0-2/10\r\nContent-Length: 3\r\n\r\nabc",
      "HTTP/1.0 200 Ok\r\nContent-Type: text/plain\r\nContent-Encoding: br\r\n"
      "Vary: Accept-Encoding\r\nAccept-Ranges: none\r\nContent-Length: 3\r\n\r\nabc",
  };
  for (std::string_view answer : forged) {
    FUZZ_CHECK(!AnswersOnly(answer, f, false), "forged answer passed");
    FUZZ_CHECK(!AnswersOnly(answer, f, true), "forged answer to a HEAD passed");
  }
  FUZZ_CHECK(AnswersOnly(f.config->page404.text + f.config->page400.text, f, false),
             "two canned answers refused");
  FUZZ_CHECK(!AnswersOnly("HTTP/1.0 200 Ok\r\nConnection: close\r\n\r\nbody", f, true),
             "a body after the head of a HEAD answer passed");
  // The served folder's: a listing that shows a dotfile, an answer other origins may not read,
  // a preflight that echoes what is no name.
  constexpr std::string_view forgedServed[] = {
      "HTTP/1.0 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-cache\r\nAccess-Control-Allow-Origin: *\r\n\r\n<!DOCTYPE html>\n"
      "<tr><td><a href=\".env\">.env</a></td><td>8 B</td><td>2026-12-25 01:02</td></tr>\n"
      "</html>\n",
      "HTTP/1.0 405 Method Not Allowed\r\nAllow: GET, HEAD, OPTIONS\r\nConnection: close\r\n"
      "Content-Type: text/plain\r\nContent-Length: 19\r\n\r\nMethod Not Allowed.",
      "HTTP/1.0 204 No Content\r\nAccess-Control-Allow-Headers: a\"b\r\n"
      "Access-Control-Allow-Origin: *\r\n\r\n",
  };
  for (std::string_view answer : forgedServed) {
    FUZZ_CHECK(!ServedAnswersOnly(answer, false), "forged answer of the served folder passed");
  }
  FUZZ_CHECK(ServedAnswersOnly("HTTP/1.0 405 Method Not Allowed\r\nAllow: GET, HEAD, OPTIONS\r\n"
                               "Connection: close\r\nContent-Type: text/plain\r\n"
                               "Content-Length: 19\r\nAccess-Control-Allow-Origin: *\r\n\r\n"
                               "Method Not Allowed.",
                               false),
             "the served folder's 405 refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixtures& all = Fixture();
  ConnectionFixture& f = all.f;
  f.config = all.plain;
  CheckTheChecker(f);
  FuzzedDataProvider input(data, size);
  const uint8_t mode = input.ConsumeIntegral<uint8_t>();
  const bool orderly = (mode & 1) != 0;
  const bool compressed = (mode & 4) != 0;  // one answer per connection, as the plain mode
  const bool persistent = (mode & 2) != 0 && !compressed;
  const bool served = (mode & 8) != 0 && !persistent && !compressed;
  f.config = served ? all.served : compressed ? all.compressed : persistent ? all.kept : all.plain;

  f.Connect();
  FUZZ_CHECK(!f.Done(), "the connection ended before any input");
  std::string first;  // the text of the first request, whose method decides the bodies
  for (int piece = 0; piece < 8 && input.remaining_bytes() > 0; ++piece) {
    const uint8_t action = orderly ? 0 : input.ConsumeIntegral<uint8_t>();
    const std::string bytes = input.ConsumeRandomLengthString(24000);
    if (first.size() < 8) first += bytes;
    if (orderly) {
      f.Arrive(bytes);
      continue;
    }
    // Paused answers go on a little, or the client goes away, or the sweep ends the connection.
    f.transport.Arrive(bytes);
    f.transport.RunReady(action & 3);
    if (action & 0x10) f.transport.EndPeer();
    if (action & 0x20) f.connection.End();
    if (action & 0x40) f.transport.broken = true;
  }
  f.Drain();

  const std::string& sent = f.transport.sent;
  FUZZ_CHECK(sent.find(kCanary) == std::string::npos, "the canary above the site was sent");
  FUZZ_CHECK(persistent || served || StartsLikeAnAnswer(sent, f),
             "the first answer is none of the server's");
  FUZZ_CHECK(!served || sent.empty() || std::string_view("HTTP/1.0 ").starts_with(
                                             std::string_view(sent).substr(0, 9)),
             "the first answer of the served folder is none of its own");
  const bool headOnly =
      first.size() > 4 && tallowmere::MethodOf(first) == tallowmere::RequestMethod::Head;
  if (orderly && served) {
    FUZZ_CHECK(ServedAnswersOnly(sent, headOnly), "the served folder sent something of another's");
  }
  // Answers on a kept connection are checked by the unit and end-to-end tests; here, that the
  // connection holds up under any input and any order of events.
  if (orderly && !persistent && !served) {
    FUZZ_CHECK(AnswersOnly(sent, f, headOnly), "something other than whole answers was sent");
  }

  // The client leaves, and the connection must end with nothing left paused.
  f.transport.EndPeer();
  f.Drain();
  if (!f.Done()) {
    f.connection.End();
    f.Drain();
  }
  FUZZ_CHECK(f.Done(), "a connection outlived its client and its end");
  return 0;
}
