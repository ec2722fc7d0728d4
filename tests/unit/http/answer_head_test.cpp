/*
 * Compares response heads, byte for byte, with the text a client should receive, under the default
 * framing, for encoded or varied answers, and for connections that persist or close. Further tests
 * cover pages that bring their own status line and fields: the status read from them, where their
 * head ends, and whether the connection may outlive them. The last ones cover the caching value
 * and the stamping of a finished head with a date and extra fields. Most tests walk a table and
 * label each failure with its row.
 */
#include "http/answer_head.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowmere {
namespace {

TEST(AnswerHeadTest, EveryKindByteForByte) {
  // The members are, in order, content type, quoted entity tag, modification date, size in bytes,
  // content coding and whether the answer varies. An empty coding and false mean neither
  // Content-Encoding nor Vary is written.
  const FileFacts file{"text/plain; charset=utf-8", "\"803-1a2b-3e8-17b8d2c1f0a3e400\"",
                       "Sun, 06 Nov 1994 08:49:37 GMT", 1000, "", false};
  const struct {
    const char* kind;
    // The head functions run while the table is being built, so every head exists before the first
    // comparison.
    std::string head;
    const char* expected;
  } cases[] = {
      {"file", FileHead(file),
       "HTTP/1.0 200 Ok\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: close\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "Accept-Ranges: bytes\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"803-1a2b-3e8-17b8d2c1f0a3e400\"\r\n"
       "Content-Length: 1000\r\n"
       "\r\n"},
      {"partial", PartialHead(file, 0, 999),
       "HTTP/1.0 206 Partial Content\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: close\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "Accept-Ranges: bytes\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"803-1a2b-3e8-17b8d2c1f0a3e400\"\r\n"
       "Content-Range: bytes 0-999/1000\r\n"
       "Content-Length: 1000\r\n"
       "\r\n"},
      {"partial inside", PartialHead(file, 100, 199),
       "HTTP/1.0 206 Partial Content\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: close\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "Accept-Ranges: bytes\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"803-1a2b-3e8-17b8d2c1f0a3e400\"\r\n"
       "Content-Range: bytes 100-199/1000\r\n"
       "Content-Length: 100\r\n"
       "\r\n"},
      {"not modified", NotModifiedHead(file),
       "HTTP/1.0 304 Not Modified\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: close\r\n"
       "Server: Tallowmere\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"803-1a2b-3e8-17b8d2c1f0a3e400\"\r\n"
       "\r\n"},
      {"range not satisfiable", RangeNotSatisfiableHead(file),
       "HTTP/1.0 416 Range Not Satisfiable\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: close\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "Accept-Ranges: bytes\r\n"
       "Content-Range: bytes */1000\r\n"
       "Content-Length: 0\r\n"
       "\r\n"},
      {"listing", ListingHead(),
       "HTTP/1.0 200 Ok\r\n"
       "Connection: close\r\n"
       "Content-Type: text/html; charset=utf-8\r\n"
       "Cache-Control: max-age=500\r\n"
       "\r\n"},
      {"redirect", RedirectHead("http://site.test/docs/"),
       "HTTP/1.0 302 Redirected\r\n"
       "Location: http://site.test/docs/\r\n"
       "\r\n"},
      {"redirect without a host", RedirectHead("/docs/"),
       "HTTP/1.0 302 Redirected\r\n"
       "Location: /docs/\r\n"
       "\r\n"},
      {"to HTTPS", MovedToHttpsHead("https://site.test/docs/"),
       "HTTP/1.0 301 Moved Permanently\r\n"
       "Location: https://site.test/docs/\r\n"
       "\r\n"},
      {"icon", IconHead(),
       "HTTP/1.0 200 Ok\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: close\r\n"
       "Content-Type: image/gif\r\n"
       "\r\n"},
      {"reload", ReloadHead(),
       "HTTP/1.0 200 Ok\r\n"
       "Cache-Control: no-store\r\n"
       "Connection: close\r\n"
       "Content-Type: TEXT/PLAIN\r\n"
       "\r\n"},
      {"setup error", SetupErrorHead(),
       "HTTP/1.0 404 Not Found\r\n"
       "Content-Type: Text/Plain\r\n"
       "\r\n"},
      {"unavailable", UnavailableHead(),
       "HTTP/1.0 503 Service Unavailable\r\n"
       "Retry-After: 1\r\n"
       "Connection: close\r\n"
       "Content-Type: text/plain\r\n"
       "Content-Length: 20\r\n"
       "\r\n"},
      {"empty file", FileHead({"application/octet-stream", "\"1-2-0-0\"",
                               "Thu, 01 Jan 1970 00:00:00 GMT", 0, "", false}),
       "HTTP/1.0 200 Ok\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: close\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: application/octet-stream\r\n"
       "Accept-Ranges: bytes\r\n"
       "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
       "ETag: \"1-2-0-0\"\r\n"
       "Content-Length: 0\r\n"
       "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.head, c.expected) << c.kind;
}

// A coded body is announced with Accept-Ranges: none, while the uncoded file keeps bytes. Vary
// depends on its own flag and not on the coding, so it also stands on the plain file, the partial
// answer and the 304. The 304 for the coded file names no Content-Encoding, but carries the coded
// tag and, on a kept connection, the length of 95.
TEST(AnswerHeadTest, AnEncodedAnswerTellsItsCodingOffersNoRangesAndEveryVariedAnswerSaysSo) {
  // The tag and the size are those of the coded body, and the head repeats both unchanged.
  const FileFacts gzip{"text/javascript", "\"1-2-3-4-gz\"", "Sun, 06 Nov 1994 08:49:37 GMT", 95,
                       "gzip", true};
  // This is the file sent uncoded where another client could have got it coded. Without Vary a
  // shared cache could hand one client's form to another that asked differently.
  const FileFacts varied{"text/javascript", "\"1-2-3-4\"", "Sun, 06 Nov 1994 08:49:37 GMT",
                         20027, "", true};
  // The first flag picks HTTP/1.1 for the status line and the last one keeps the connection open.
  // Since 1.1 connections persist by default, no Connection field is written for this combination.
  const Framing kept11{true, true, true};
  const struct {
    const char* kind;
    // The arguments of ListingHead after the framing are whether the body goes in chunks, its
    // coding and whether it varies. No listing head has a Content-Length: the chunks mark the end
    // of the body, or else the closing connection does.
    std::string head;
    const char* expected;
  } cases[] = {
      {"encoded file", FileHead(gzip),
       "HTTP/1.0 200 Ok\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: close\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/javascript\r\n"
       "Content-Encoding: gzip\r\n"
       "Vary: Accept-Encoding\r\n"
       "Accept-Ranges: none\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"1-2-3-4-gz\"\r\n"
       "Content-Length: 95\r\n"
       "\r\n"},
      {"the file as it is, varied", FileHead(varied, kept11),
       "HTTP/1.1 200 Ok\r\n"
       "Cache-Control: max-age=500\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/javascript\r\n"
       "Vary: Accept-Encoding\r\n"
       "Accept-Ranges: bytes\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"1-2-3-4\"\r\n"
       "Content-Length: 20027\r\n"
       "\r\n"},
      {"a range of it, varied", PartialHead(varied, 0, 9),
       "HTTP/1.0 206 Partial Content\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: close\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/javascript\r\n"
       "Vary: Accept-Encoding\r\n"
       "Accept-Ranges: bytes\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"1-2-3-4\"\r\n"
       "Content-Range: bytes 0-9/20027\r\n"
       "Content-Length: 10\r\n"
       "\r\n"},
      {"not modified, encoded and kept: the length a 200 would tell", NotModifiedHead(gzip, kept11),
       "HTTP/1.1 304 Not Modified\r\n"
       "Cache-Control: max-age=500\r\n"
       "Server: Tallowmere\r\n"
       "Vary: Accept-Encoding\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"1-2-3-4-gz\"\r\n"
       "Content-Length: 95\r\n"
       "\r\n"},
      {"listing, compressed in chunks", ListingHead(kept11, true, "gzip", true),
       "HTTP/1.1 200 Ok\r\n"
       "Content-Type: text/html; charset=utf-8\r\n"
       "Content-Encoding: gzip\r\n"
       "Vary: Accept-Encoding\r\n"
       "Cache-Control: max-age=500\r\n"
       "Transfer-Encoding: chunked\r\n"
       "\r\n"},
      {"listing as it is, varied", ListingHead({}, false, "", true),
       "HTTP/1.0 200 Ok\r\n"
       "Connection: close\r\n"
       "Content-Type: text/html; charset=utf-8\r\n"
       "Vary: Accept-Encoding\r\n"
       "Cache-Control: max-age=500\r\n"
       "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.head, c.expected) << c.kind;
}

// A client on a kept connection has to know where each body ends, so the kept answers here carry a
// Content-Length or, for the listing, go in chunks. HTTP/1.1 stays open unless told close, while
// HTTP/1.0 stays open only when told keep-alive, which is why the same file gives three different
// heads. The 503 ignores the wish to keep the connection and says close.
TEST(AnswerHeadTest, PersistentConnectionsFrameEveryKindAndSayWhetherTheConnectionStays) {
  // With a size of 10, the range 2-3 further down gives Content-Range 2-3/10 and a length of 2.
  const FileFacts file{"text/plain", "\"1-2-3-4\"", "Sun, 06 Nov 1994 08:49:37 GMT", 10, "", false};
  const Framing kept11{true, true, true};
  // This differs from the one above in the version flag alone, which is enough to bring in
  // Connection: keep-alive.
  const Framing kept10{false, true, true};
  // Closing still leaves the middle flag on. A redirect framed this way states Connection: close
  // and its length, where the default framing writes neither.
  const Framing closing11{true, true, false};
  const struct {
    const char* kind;
    // The trailing number given to the redirect, icon, setup error and reload heads is the length
    // of the body to follow. These functions never see that body, so the caller's number goes
    // straight into Content-Length.
    std::string head;
    const char* expected;
  } cases[] = {
      {"file, kept HTTP/1.1: no Connection field", FileHead(file, kept11),
       "HTTP/1.1 200 Ok\r\n"
       "Cache-Control: max-age=500\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/plain\r\n"
       "Accept-Ranges: bytes\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"1-2-3-4\"\r\n"
       "Content-Length: 10\r\n"
       "\r\n"},
      {"file, kept HTTP/1.0: says keep-alive", FileHead(file, kept10),
       "HTTP/1.0 200 Ok\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: keep-alive\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/plain\r\n"
       "Accept-Ranges: bytes\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"1-2-3-4\"\r\n"
       "Content-Length: 10\r\n"
       "\r\n"},
      {"file, HTTP/1.1 closing", FileHead(file, closing11),
       "HTTP/1.1 200 Ok\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: close\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/plain\r\n"
       "Accept-Ranges: bytes\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"1-2-3-4\"\r\n"
       "Content-Length: 10\r\n"
       "\r\n"},
      {"partial, kept", PartialHead(file, 2, 3, kept10),
       "HTTP/1.0 206 Partial Content\r\n"
       "Cache-Control: max-age=500\r\n"
       "Connection: keep-alive\r\n"
       "Server: Tallowmere\r\n"
       "Content-Type: text/plain\r\n"
       "Accept-Ranges: bytes\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"1-2-3-4\"\r\n"
       "Content-Range: bytes 2-3/10\r\n"
       "Content-Length: 2\r\n"
       "\r\n"},
      {"not modified, kept: the length a 200 would tell, and no body", NotModifiedHead(file, kept11),
       "HTTP/1.1 304 Not Modified\r\n"
       "Cache-Control: max-age=500\r\n"
       "Server: Tallowmere\r\n"
       "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "ETag: \"1-2-3-4\"\r\n"
       "Content-Length: 10\r\n"
       "\r\n"},
      {"listing in chunks", ListingHead(kept11, true),
       "HTTP/1.1 200 Ok\r\n"
       "Content-Type: text/html; charset=utf-8\r\n"
       "Cache-Control: max-age=500\r\n"
       "Transfer-Encoding: chunked\r\n"
       "\r\n"},
      {"listing, HTTP/1.0 closing", ListingHead({false, true, false}),
       "HTTP/1.0 200 Ok\r\n"
       "Connection: close\r\n"
       "Content-Type: text/html; charset=utf-8\r\n"
       "Cache-Control: max-age=500\r\n"
       "\r\n"},
      {"redirect, kept", RedirectHead("/docs/", kept10, 6),
       "HTTP/1.0 302 Redirected\r\n"
       "Location: /docs/\r\n"
       "Connection: keep-alive\r\n"
       "Content-Length: 6\r\n"
       "\r\n"},
      {"redirect, closing: told so", RedirectHead("/docs/", closing11, 6),
       "HTTP/1.1 302 Redirected\r\n"
       "Location: /docs/\r\n"
       "Connection: close\r\n"
       "Content-Length: 6\r\n"
       "\r\n"},
      {"to HTTPS, kept", MovedToHttpsHead("https://s/", kept11, 10),
       "HTTP/1.1 301 Moved Permanently\r\n"
       "Location: https://s/\r\n"
       "Content-Length: 10\r\n"
       "\r\n"},
      {"icon, kept", IconHead(kept11, 55),
       "HTTP/1.1 200 Ok\r\n"
       "Cache-Control: max-age=500\r\n"
       "Content-Type: image/gif\r\n"
       "Content-Length: 55\r\n"
       "\r\n"},
      {"setup error, kept", SetupErrorHead(kept11, 7),
       "HTTP/1.1 404 Not Found\r\n"
       "Content-Type: Text/Plain\r\n"
       "Content-Length: 7\r\n"
       "\r\n"},
      {"reload, closing", ReloadHead(closing11, 16),
       "HTTP/1.1 200 Ok\r\n"
       "Cache-Control: no-store\r\n"
       "Connection: close\r\n"
       "Content-Type: TEXT/PLAIN\r\n"
       "Content-Length: 16\r\n"
       "\r\n"},
      {"unavailable always closes", UnavailableHead(kept11),
       "HTTP/1.1 503 Service Unavailable\r\n"
       "Retry-After: 1\r\n"
       "Connection: close\r\n"
       "Content-Type: text/plain\r\n"
       "Content-Length: 20\r\n"
       "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.head, c.expected) << c.kind;
}

// A page keeps the connection only if its lines end in CRLF, an empty line closes its head, and
// its Content-Length is a plain number equal to the bytes that follow, 4 for "gone". A wrong
// length would make the client wait for bytes that never come, or read leftover ones as the next
// answer. Field names and the keep-alive value match in either letter case. An HTTP/1.1 page
// without a Connection field suits a 1.1 client only, since a 1.0 client must be told keep-alive.
TEST(AnswerHeadTest, ARawPageKeepsItsConnectionOnlyWhenItFramesItselfAndTellsTheClient) {
  const struct {
    const char* page;
    // Zero means no status could be read, as for "4x4", plain text or an empty page. The status
    // needs less than keeping the connection does: the page with bare line feeds still gives 400.
    int status;
    bool keeps11;  // to an HTTP/1.1 client
    bool keeps10;  // to an HTTP/1.0 client that asked for keep-alive
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 404, true, false},
      {"HTTP/1.0 404 Not Found\r\ncontent-length:4\r\nConnection: keep-alive\r\n\r\ngone", 404,
       true, true},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: Keep-Alive\r\n\r\ngone", 404,
       true, true},
      // An HTTP/1.0 page that says nothing more tells every client the connection ends.
      {"HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 404, false, false},
      {"HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone", 404,
       false, false},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone", 404,
       false, false},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\ngone", 404, false, false},  // too long
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\ngone", 404, false, false},  // too short
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4x\r\n\r\ngone", 404, false, false},
      {"HTTP/1.1 404 Not Found\r\n\r\ngone", 404, false, false},                         // no length
      {"HTTP/1.1 400 Bad Request\nContent-Length: 4\n\ngone", 400, false, false},          // LF lines
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n", 404, false, false},             // no end
      {"HTTP/1.1 200 Ok\r\nContent-Length: 0\r\n\r\n", 200, true, false},
      {"HTTP/1.0 4x4 Odd\r\n\r\n", 0, false, false},
      {"just text", 0, false, false},
      {"", 0, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RawPageStatus(c.page), c.status) << c.page;
    // The second argument says whether the client speaks HTTP/1.1. Passing false stands for a 1.0
    // client that asked for keep-alive, so each page is judged twice.
    EXPECT_EQ(RawPageKeepsConnection(c.page, true), c.keeps11) << c.page;
    EXPECT_EQ(RawPageKeepsConnection(c.page, false), c.keeps10) << c.page;
  }
}

// The head includes the empty line that ends it, and later empty lines belong to the body. Without
// an empty line the whole text counts as head, so the result is a prefix of the page in each row.
TEST(AnswerHeadTest, ARawPageHeadEndsWithItsFirstEmptyLine) {
  const struct {
    const char* page;
    const char* head;
  } cases[] = {
      {"HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", "HTTP/1.0 404 Not Found\r\n"
                                                                  "Content-Length: 4\r\n\r\n"},
      {"HTTP/1.0 404 Not Found\r\n\r\nbody\r\n\r\nmore", "HTTP/1.0 404 Not Found\r\n\r\n"},
      {"HTTP/1.0 400 Bad\n\nbody", "HTTP/1.0 400 Bad\n\n"},  // bare line feeds too
      {"HTTP/1.0 400 Bad\r\nX: y\r\n", "HTTP/1.0 400 Bad\r\nX: y\r\n"},  // no empty line: all
      {"just text", "just text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RawPageHead(c.page), c.head) << c.page;
}

// A negative age is treated like zero and gives no-cache, so a max-age below 1 is never written
// here.
TEST(AnswerHeadTest, CachingIsAMaxAgeOrNoCacheForZero) {
  const struct {
    int32_t seconds;
    const char* value;
  } cases[] = {{0, "no-cache"}, {1, "max-age=1"}, {500, "max-age=500"},
               {31536000, "max-age=31536000"}, {-1, "no-cache"}};
  for (const auto& c : cases) EXPECT_EQ(CachingFor(c.seconds), c.value) << c.seconds;
  // The default must equal the value for 500 seconds, because the tables above expect max-age=500
  // wherever no caching text is passed.
  EXPECT_EQ(CachingFor(500), kDefaultCaching);
  // A caching text given by the caller replaces the default and lands right after the status line.
  // Only the start of the head is compared, so the short tag and date can be any text.
  EXPECT_TRUE(FileHead({"text/plain", "\"e\"", "d", 1, "", false}, {}, "no-cache")
                  .starts_with("HTTP/1.0 200 Ok\r\nCache-Control: no-cache\r\n"));
  // The line breaks on both sides are part of the search, so it finds the field only as a complete
  // line, wherever it stands in the listing head.
  EXPECT_NE(ListingHead({}, false, "", false, "max-age=7").find("\r\nCache-Control: max-age=7\r\n"),
            std::string::npos);
}

// Stamping puts the date after the first CRLF and the added fields before the empty line that ends
// the head. A head with no fields of its own therefore becomes status line, date, added fields,
// empty line. Text that does not end in an empty line is passed through without date or additions,
// since there is no sure place to put them.
TEST(AnswerHeadTest, AStampedHeadGetsTheDateAfterItsStatusLineAndTheAddedFieldsLast) {
  // Both this and the added text bring their own CRLF after each field, as the expected heads show
  // no further line breaks around them.
  const std::string date = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  const std::string added = "X-A: 1\r\nX-B: 2\r\n";
  // The parts are views to be sent in order, and joining them gives the text a client would see.
  // The strings they look into must still be alive at that point.
  const auto joined = [](const StampedHead& stamped) {
    std::string text;
    for (const std::string_view part : stamped.parts) text += part;
    return text;
  };
  const struct {
    const char* head;
    std::string addedHere;
    std::string expected;
  } cases[] = {
      {"HTTP/1.0 200 Ok\r\nA: b\r\n\r\n", added,
       "HTTP/1.0 200 Ok\r\n" + date + "A: b\r\n" + added + "\r\n"},
      {"HTTP/1.1 302 Redirected\r\nLocation: /x/\r\nContent-Length: 4\r\n\r\n", "",
       "HTTP/1.1 302 Redirected\r\n" + date + "Location: /x/\r\nContent-Length: 4\r\n\r\n"},
      {"HTTP/1.0 200 Ok\r\n\r\n", added, "HTTP/1.0 200 Ok\r\n" + date + added + "\r\n"},
      // Not a head the server builds: it stands as it is.
      {"HTTP/1.0 200 Ok", added, "HTTP/1.0 200 Ok"},
      {"HTTP/1.0 200 Ok\r\n", added, "HTTP/1.0 200 Ok\r\n"},
      {"", added, ""},
  };
  for (const auto& c : cases) {
    // The head, the date and the added text all come from variables that outlive this round, so
    // the views in the result stay valid for the checks below.
    const StampedHead stamped = StampHead(c.head, date, c.addedHere);
    EXPECT_EQ(joined(stamped), c.expected) << c.head;
    // The size must be the sum of what the parts really hold. For the bare "HTTP/1.0 200 Ok" that
    // is 15, although added fields were passed in.
    EXPECT_EQ(stamped.Size(), c.expected.size()) << c.head;
  }
}

}  // namespace
}  // namespace tallowmere
