// The request head read once: the method test, the request line, the fields the server uses (the
// Accept-Encoding list only when compressed answers want it) and where the head ends. A field of
// the next request on the connection must never be read as one of this request.

#include "http/request_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_text.h"
#include "support/reference_forms.h"

namespace tallowmere {
namespace {

TEST(MethodOfTest, GetByItsFirstThreeLettersHeadWithItsBlank) {
  const struct {
    const char* text;
    std::optional<RequestMethod> method;
  } cases[] = {
      {"GET / HTTP/1.0", RequestMethod::Get},
      {"gEt /", RequestMethod::Get},
      {"GETX /", RequestMethod::Get},  // whatever follows the three letters
      {"GET/x", RequestMethod::Get},
      {"HEAD / HTTP/1.0", RequestMethod::Head},
      {"head /", RequestMethod::Head},
      {"HeAd /", RequestMethod::Head},
      {"HEADX /", std::nullopt},
      {"HEAD/x", std::nullopt},
      {"HEAD\t/", std::nullopt},
      {"POST / HTTP/1.0", std::nullopt},
      {"PUT /x", std::nullopt},
      {"OPTIONS *", std::nullopt},
      {" GET /", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MethodOf(c.text), c.method) << c.text;
}

TEST(RequestHeadTest, ReadsTheLineAndTheHeadersOnce) {
  const std::string text =
      "HEAD /a%20b/c?q=1 HTTP/1.0\r\nhost: Site.Test\r\nRange: bytes=1-2\r\n"
      "Referer: http://elsewhere/\r\nIf-None-Match: \"x\", W/\"y\"\r\n"
      "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nIf-Range: \"x\"\r\n"
      "Connection: keep-alive\r\nX-Other: 1\r\nUser-Agent: curl/8 (x)\r\n"
      "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n";
  const RequestHead request(text);
  EXPECT_EQ(request.line, "HEAD /a%20b/c?q=1 HTTP/1.0");
  EXPECT_EQ(request.method, RequestMethod::Head);
  EXPECT_TRUE(request.HeadOnly());
  EXPECT_EQ(request.targetStart, 5u);
  EXPECT_EQ(request.target, "/a%20b/c?q=1");
  EXPECT_EQ(request.version, "HTTP/1.0");
  EXPECT_EQ(request.path, "/a%20b/c");
  EXPECT_EQ(request.localPath, "\\a b\\c");
  EXPECT_EQ(request.host, "Site.Test");
  EXPECT_EQ(request.range, "bytes=1-2");
  EXPECT_EQ(request.referer, "http://elsewhere/");
  EXPECT_EQ(request.ifNoneMatch, "\"x\", W/\"y\"");
  EXPECT_EQ(request.ifModifiedSince, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(request.ifRange, "\"x\"");
  EXPECT_EQ(request.connection, "keep-alive");
  EXPECT_EQ(request.userAgent, "curl/8 (x)");
  EXPECT_EQ(request.contentLength, "0");
  EXPECT_EQ(request.transferEncoding, "chunked");
  EXPECT_EQ(request.end, text.size());
}

TEST(RequestHeadTest, GivesWhatTheHelpersGiveOnTheWholeText) {
  // Odd texts keep the answers they always had: the helpers' own readings, for GET and HEAD.
  const std::string texts[] = {
      "GET /x HTTP/1.0\r\nHost: h\r\n\r\n",
      "GET /x\r\nHost: h\r\n\r\n",  // no version: the local path runs on to the next blank
      "GET x HTTP/1.0\r\nHost: h/i\r\n\r\n",
      "GETX /y HTTP/1.0\r\n\r\n",
      "HEAD /a/b HTTP/1.0\r\nRange: bytes=0-\r\n\r\n",
      "GET / HTTP/1.0\r\n\r\nbody\r\nHost: late\r\n\r\n",  // the text goes on past the first end
      "\r\n\r\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const RequestHead request(text);
    EXPECT_EQ(request.path, RequestPath(text));
    EXPECT_EQ(request.localPath, RequestToLocalPath(text, request.targetStart));
    EXPECT_EQ(request.host, HeaderValue(text, "HOST"));
    EXPECT_EQ(request.range, HeaderValue(text, "RANGE"));
    EXPECT_EQ(request.end, text.find("\r\n\r\n") + 4);
  }
  // Short and long texts alike are read from the value's own copy: the text it was made from
  // may change at once (the slot's text does during an answer's pauses).
  for (const std::size_t pad : {std::size_t{10}, std::size_t{990}, std::size_t{5000}}) {
    std::string text = "GET /x HTTP/1.1\r\nX-Pad: " + std::string(pad, 'p') + "\r\nHost: far\r\n\r\n";
    const RequestHead request(text);
    text.assign(text.size(), 'z');
    EXPECT_EQ(request.host, "far") << pad;
    EXPECT_EQ(request.line, "GET /x HTTP/1.1") << pad;
    EXPECT_TRUE(request.Text().ends_with("\r\nHost: far\r\n\r\n")) << pad;
  }
  EXPECT_EQ(RequestHead("GET /x\r\nHost: h\r\n\r\n").version, "");
  EXPECT_EQ(RequestHead("GET /x\r\nHost: h\r\n\r\n").target, "/x");
  EXPECT_EQ(RequestHead("\r\n\r\n").method, RequestMethod::Get);
}

}  // namespace
}  // namespace tallowmere

namespace tallowmere {
namespace {

/// The Accept-Encoding values a head holds, read with and without every field.
std::vector<std::string> Codings(std::string_view text, bool allFields) {
  const RequestHead head(text, allFields, false, true);
  return {head.AcceptEncoding().begin(), head.AcceptEncoding().end()};
}

TEST(RequestHeadTest, AcceptEncodingFieldsAreReadInOrderOnlyWhenAsked) {
  using Values = std::vector<std::string>;
  const struct {
    std::string text;
    Values values;
  } cases[] = {
      {"GET / HTTP/1.1\r\nAccept-Encoding: gzip, br\r\n\r\n", {"gzip, br"}},
      {"GET / HTTP/1.1\r\nHost: a\r\nACCEPT-ENCODING:br;q=0.5 \r\nRange: bytes=1-\r\n"
       "accept-encoding:\tgzip\r\n\r\n",
       {"br;q=0.5", "gzip"}},
      {"GET / HTTP/1.1\r\nAccept-Encoding:\r\nAccept-Encoding: gzip\r\n\r\n", {"", "gzip"}},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", {}},
      {"GET / HTTP/1.1\r\nX-Accept-Encoding: gzip\r\n\r\n", {}},
      {"GET / HTTP/1.1\r\nAccept-Encodings: gzip\r\n\r\n", {}},
      // Lines that end in LF alone, and a head followed by the next request, take the general
      // reading; the next request's fields are not this one's.
      {"GET / HTTP/1.1\nAccept-Encoding: gzip\n\n", {"gzip"}},
      {"GET / HTTP/1.1\r\nAccept-Encoding: br\r\n\r\nGET / HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n",
       {"br"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Codings(c.text, true), c.values);
    EXPECT_EQ(Codings(c.text, false), c.values);
    EXPECT_TRUE(RequestHead(c.text).AcceptEncoding().empty()) << "read without being asked";
  }
  // The other fields are read as ever beside it.
  const RequestHead head("GET / HTTP/1.1\r\nAccept-Encoding: gzip\r\nHost: h\r\nRange: r\r\n"
                         "User-Agent: u\r\n\r\n",
                         true, false, true);
  EXPECT_EQ(head.host, "h");
  EXPECT_EQ(head.range, "r");
  EXPECT_EQ(head.userAgent, "u");
  EXPECT_TRUE(head.fieldsSound);
}

TEST(RequestHeadTest, AcceptEncodingFieldsPastTheSixteenthAreNotRead) {
  std::string text = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 20; ++i) text += "Accept-Encoding: c" + std::to_string(i) + "\r\n";
  text += "\r\n";
  const std::vector<std::string> values = Codings(text, true);
  ASSERT_EQ(values.size(), 16u);
  EXPECT_EQ(values.front(), "c0");
  EXPECT_EQ(values.back(), "c15");
}

TEST(RequestHeadTest, AnotherMethodIsReadByItsNameUpToItsBlank) {
  const struct {
    const char* text;
    std::optional<std::size_t> length;  // OtherMethodLength: 0 while it may still become one
  } cases[] = {
      {"POST / HTTP/1.1", 4}, {"OPTIONS * HTTP/1.1", 7}, {"M-SEARCH * HTTP/1.1", 8},
      {"PROPFIND / HTTP/1.1", 8}, {"OPTI", 0}, {"ABCDEFGHIJKLMNOP /", 16},
      {"ABCDEFGHIJKLMNOPQ /", std::nullopt},  // longer than any method the server reads
      {"ABCDEFGHIJKLMNOPQ", std::nullopt}, {" POST /", std::nullopt},
      {"PO(ST /", std::nullopt}, {"POST\t/", std::nullopt}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OtherMethodLength(c.text), c.length) << c.text;

  const RequestHead head("OPTIONS /a/b?q HTTP/1.1\r\nHost: h\r\n\r\n", false);
  EXPECT_EQ(head.method, RequestMethod::Other);
  EXPECT_EQ(head.otherMethod, "OPTIONS");
  EXPECT_EQ(head.target, "/a/b?q");
  EXPECT_EQ(head.path, "/a/b");
  EXPECT_EQ(head.localPath, "\\a\\b");
  EXPECT_EQ(head.version, "HTTP/1.1");
  EXPECT_EQ(head.host, "h");
  EXPECT_FALSE(head.HeadOnly());
  const RequestHead get("GET / HTTP/1.1\r\n\r\n", false);
  EXPECT_EQ(get.otherMethod, "");
}

TEST(RequestHeadTest, AnAbsoluteTargetGivesItsPathAndStandsForTheHostField) {
  const struct {
    const char* text;
    bool absolute;
    bool bad;
    const char* host;
    const char* path;
    const char* localPath;
    const char* onward;  // TargetOnward
  } cases[] = {
      {"GET http://a.example:81/x/y.txt?q=1 HTTP/1.1\r\nHost: other\r\n\r\n", true, false,
       "a.example:81", "/x/y.txt", "\\x\\y.txt", "/x/y.txt?q=1"},
      {"GET HTTPS://a.example HTTP/1.1\r\n\r\n", true, false, "a.example", "/", "\\", "/"},
      {"GET http://a.example?q HTTP/1.1\r\n\r\n", true, false, "a.example", "/", "\\", "/?q"},
      {"HEAD http://[::1]:8080/%2e%2e/z HTTP/1.1\r\n\r\n", true, false, "[::1]:8080", "/%2e%2e/z",
       "\\.\\z", "/%2e%2e/z"},
      {"GET http://u@a.example/ HTTP/1.1\r\nHost: h\r\n\r\n", false, true, "h", "", "", ""},
      {"GET http:///x HTTP/1.1\r\nHost: h\r\n\r\n", false, true, "h", "", "", ""},
      // Not the absolute form: a target as it always was.
      {"GET /http://a/ HTTP/1.1\r\nHost: h\r\n\r\n", false, false, "h", "/http://a/",
       "\\http:\\\\a\\", "/http://a/ HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"GET ftp://a/x HTTP/1.1\r\nHost: h\r\n\r\n", false, false, "h", "//a/x", "\\ftp:\\\\a\\x",
       "ftp://a/x HTTP/1.1\r\nHost: h\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RequestHead head(c.text, false);
    EXPECT_EQ(head.absoluteTarget, c.absolute);
    EXPECT_EQ(head.badTarget, c.bad);
    EXPECT_EQ(head.host, c.host);
    if (c.bad) continue;
    EXPECT_EQ(head.path, c.path);
    EXPECT_EQ(head.localPath, c.localPath);
    EXPECT_EQ(head.TargetOnward(), c.onward);
  }
}

}  // namespace
}  // namespace tallowmere
