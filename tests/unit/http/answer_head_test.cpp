#include "http/answer_head.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowmere {
namespace {

TEST(AnswerHeadTest, EveryKindByteForByte) {
  const FileFacts file{"text/plain; charset=utf-8", "\"803-1a2b-3e8-17b8d2c1f0a3e400\"",
                       "Sun, 06 Nov 1994 08:49:37 GMT", 1000};
  const struct {
    const char* kind;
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
                               "Thu, 01 Jan 1970 00:00:00 GMT", 0}),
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

}  // namespace
}  // namespace tallowmere
