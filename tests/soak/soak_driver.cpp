// The soak driver: a bounded run of mixed requests against a running server on loopback, from a
// few client threads at once, with a reload every few seconds. The mix holds hostile clients too:
// floods and second requests after a request, half-closes, early closes and resets, and now and
// then a request that never completes, which the server must close by its deadline. Every
// answer's start is checked against what its request must get, and a client that sent more
// than one request must get one answer only (with persistent connections on, the mix adds
// pipelined requests, each of which must get its answer); the server's descriptors and memory are read from
// /proc after a warm-up and at the end. Exit status 0 only when every answer was right, the descriptor
// count came back to where it was, and memory stayed within the allowed growth.
//
// Usage: soak_driver PORT PID REQUESTS [THREADS] [ALLOWED_GROWTH_KIB] [RELOAD_SECONDS] [KEPT]
//                    [POOL] [TLS_PORT]
// (RELOAD_SECONDS 0 runs without reloads; KEPT 1: the server keeps connections, and the mix
// holds pipelined requests. POOL, when given above 0, is the server's slot count and the run
// puts it under pressure: more client threads than slots, requests that trickle in a line at a
// time, and the server's descriptors sampled all along, which may never pass three per slot and
// a few; a trickling request or a stalled one may then be closed for a client that waits, once
// it has been arriving for the grace the server allows. TLS_PORT, when given, is the server's
// HTTPS port: the mix gains TLS clients (whole requests, close_notify and half-closes right
// after the request, resets, ClientHellos cut short, garbage and plain HTTP on the port), and
// handshakes begun and never finished, each of which the server must cut by its deadline, or
// under pressure once past the grace.)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/process_status.h"

namespace {

using namespace std::chrono_literals;
using tallowmere::testing::QuietDescriptorCount;
using tallowmere::testing::ResidentKiB;

/// How a client of the mix behaves around its request.
enum class Play {
  Plain,       // sends the request, reads the answer to its end
  ResetEarly,  // leaves with a reset after the first bytes of the answer
  Flood,       // keeps sending junk once its answer has begun to arrive
  Second,      // sends the request twice at once
  HalfClose,   // ends its side right after the request
  EarlyClose,  // sends part of the request and leaves
  Trickle,     // sends the request a line at a time, a second and a half apart
  // On the TLS port:
  Tls,            // a handshake, the request, the answer to its end
  TlsCloseNotify, // close_notify right after the request, then the answer
  TlsHalfClose,   // the socket's sending side ended right after the request
  TlsReset,       // leaves with a reset after the first bytes of the answer
  TlsCutHello,    // half a ClientHello, then leaves
  Raw,            // sends the request's bytes as they are (garbage, plain HTTP) past TLS
};

/// One kind of request and the start its answer must have.
struct Kind {
  const char* name;
  std::string request;
  std::string start;  // the answer must begin with this
  Play play = Play::Plain;
  int answers = 1;    // how many answers must come on the connection
};

/// Whether `play` goes to the TLS port.
bool OnTlsPort(Play play) { return play >= Play::Tls; }

/// The TLS clients of the mix: the answers they must get are those of plain clients.
std::vector<Kind> TlsMix() {
  const std::string host = "Host: default.invalid\r\n";
  const std::string hello = "GET /hello.txt HTTP/1.0\r\n" + host + "\r\n";
  const std::string medium = "GET /medium.bin HTTP/1.0\r\n" + host + "\r\n";
  return {
      {"TLS file", hello, "HTTP/1.0 200 Ok\r\n", Play::Tls},
      {"TLS medium file", medium, "HTTP/1.0 200 Ok\r\n", Play::Tls},
      {"TLS listing", "GET /list/ HTTP/1.0\r\n" + host + "\r\n", "HTTP/1.0 200 Ok\r\n", Play::Tls},
      {"TLS close_notify after the request", medium, "HTTP/1.0 200 Ok\r\n", Play::TlsCloseNotify},
      {"TLS half-close after the request", medium, "HTTP/1.0 200 Ok\r\n", Play::TlsHalfClose},
      {"TLS leaves early", medium, "", Play::TlsReset},
      {"TLS ClientHello cut short", "", "", Play::TlsCutHello},
      {"garbage on the TLS port", std::string(300, '\x01') + "\r\n\r\n", "", Play::Raw},
      {"plain HTTP on the TLS port", hello, "HTTP/1.0 400 Bad Request\r\n", Play::Raw},
  };
}

/// The mix, with trickling requests when the pool is under pressure and TLS clients when the
/// server has a TLS port; the site is laid out by scripts/soak.
std::vector<Kind> Mix(bool kept, bool pressure, bool tls) {
  const std::string host = "Host: default.invalid\r\n";
  auto get = [&](std::string_view path, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/1.0\r\n" + host + std::string(extra) + "\r\n";
  };
  std::vector<Kind> mix = {
      {"file", get("/hello.txt"), "HTTP/1.0 200 Ok\r\n"},
      {"medium file", get("/medium.bin"), "HTTP/1.0 200 Ok\r\n"},
      {"index page", get("/"), "HTTP/1.0 200 Ok\r\n"},
      {"listing", get("/list/"),
       "HTTP/1.0 200 Ok\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8"},
      {"not found", get("/missing.txt"), "HTTP/1.0 404 Not Found\r\n"},
      {"redirect", get("/list"), "HTTP/1.0 302 Redirected\r\n"},
      {"range", get("/medium.bin", "Range: bytes=1000-1999\r\n"), "HTTP/1.0 206 Partial Content\r\n"},
      {"suffix range", get("/medium.bin", "Range: bytes=-10\r\n"), "HTTP/1.0 206 Partial Content\r\n"},
      {"bad range", get("/hello.txt", "Range: bytes=99999999999-\r\n"),
       "HTTP/1.0 416 Range Not Satisfiable\r\n"},
      {"icon", get("/?WS=Folder.gif"), "HTTP/1.0 200 Ok\r\n"},
      {"traversal", get("/%2e%2e/%2e%2e/etc/passwd"), "HTTP/1.0 404 Not Found\r\n"},
      {"bad request", "POST / HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n"},
      {"head", "HEAD /medium.bin HTTP/1.0\r\n" + host + "\r\n", "HTTP/1.0 200 Ok\r\n"},
      {"not modified", get("/hello.txt", "If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n"),
       "HTTP/1.0 304 Not Modified\r\n"},
      {"leaves early", get("/medium.bin"), "", Play::ResetEarly},
      {"referrer", get("/hello.txt", "Referer: http://elsewhere.invalid/x\r\n"), "HTTP/1.0 200 Ok\r\n"},
      {"flood after the request", get("/medium.bin"), "HTTP/1.0 200 Ok\r\n", Play::Flood},
      {"bad request and a flood", "PUT / HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n", Play::Flood},
      {"second request", get("/hello.txt"), "HTTP/1.0 200 Ok\r\n", Play::Second},
      {"second icon", get("/?WS=Binary.gif"), "HTTP/1.0 200 Ok\r\n", Play::Second},
      {"half-close", get("/medium.bin"), "HTTP/1.0 200 Ok\r\n", Play::HalfClose},
      {"half-close listing", get("/list/"), "HTTP/1.0 200 Ok\r\n", Play::HalfClose},
      {"early close", "GET /hello.txt HTTP/1.0\r\n", "", Play::EarlyClose},
      // Body framing that could be read two ways: refused, never a body read as a request.
      {"blank before the colon", "GET /hello.txt HTTP/1.0\r\nContent-Length : 5\r\n\r\nhello",
       "HTTP/1.0 400 Bad Request\r\n"},
      {"two lengths", get("/hello.txt", "Content-Length: 1\r\nContent-Length: 2\r\n"),
       "HTTP/1.0 400 Bad Request\r\n"},
      {"folded length", "GET /hello.txt HTTP/1.0\r\nContent-Length:\r\n 5\r\n\r\n",
       "HTTP/1.0 400 Bad Request\r\n"},
      {"bare line feeds", "GET /hello.txt HTTP/1.0\nHost: default.invalid\n\n", "HTTP/1.0 200 Ok\r\n"},
  };
  if (tls) {
    const std::vector<Kind> secure = TlsMix();
    mix.insert(mix.end(), secure.begin(), secure.end());
  }
  if (pressure) {
    // Six seconds a request, past the grace: it may be closed for a client that waits.
    mix.push_back({"trickled", get("/hello.txt", "Accept: */*\r\nX-Slow: 1\r\nX-Slower: 2\r\n"),
                   "HTTP/1.0 200 Ok\r\n", Play::Trickle});
  }
  if (!kept) return mix;
  // Requests that follow each other on one connection; the last one of each asks to close, or
  // gets an answer that closes, so the client's read ends with the answers.
  auto get11 = [&](std::string_view path, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/1.1\r\n" + host + std::string(extra) + "\r\n";
  };
  const std::string close = "Connection: close\r\n";
  const std::vector<Kind> more = {
      {"pipelined three", get11("/hello.txt") + get11("/medium.bin", "Range: bytes=0-99\r\n") +
           get11("/list/", close), "HTTP/1.1 200 Ok\r\n", Play::Plain, 3},
      {"kept listing, then a raw page that closes, then the end", get11("/list/") +
           get11("/missing.txt"), "HTTP/1.1 200 Ok\r\n", Play::HalfClose, 2},
      // What it floods with, held until the answer has left, is the next request: refused.
      {"kept flood", get11("/medium.bin"), "HTTP/1.1 200 Ok\r\n", Play::Flood, 2},
      {"kept reset", get11("/medium.bin"), "", Play::ResetEarly},
      {"kept: a blank before the colon, and a request behind it", get11("/hello.txt",
           "Content-Length : 5\r\n") + get11("/hello.txt"), "HTTP/1.0 400 Bad Request\r\n"},
      {"HTTP/1.0 kept, then closed", "GET /hello.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" +
           get("/hello.txt"), "HTTP/1.0 200 Ok\r\nCache-Control: max-age=500\r\n"
           "Connection: keep-alive\r\n", Play::Plain, 2},
  };
  mix.insert(mix.end(), more.begin(), more.end());
  return mix;
}

/// A connected loopback socket to `port`, or -1.
int Connect(int port) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

/// Sends all of `bytes` on `fd`; false when the connection failed.
bool SendAll(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

/// Plays `play` with `request` and reads the answer until the server closes (at most 30 s). The
/// answer, or "!" and a reason.
std::string Exchange(int port, const std::string& request, Play play = Play::Plain) {
  const int fd = Connect(port);
  if (fd < 0) return "!connect";
  const std::string first = play == Play::EarlyClose ? request.substr(0, request.size() / 2)
                            : play == Play::Trickle  ? std::string()
                                                     : request;
  if (!SendAll(fd, first) || (play == Play::Second && !SendAll(fd, request))) {
    ::close(fd);
    return "!send";
  }
  if (play == Play::EarlyClose) {
    ::close(fd);
    return "";
  }
  if (play == Play::Trickle) {
    // The head a line at a time; the server may give the slot to a waiting client meanwhile.
    for (std::size_t at = 0; at < request.size();) {
      const std::size_t end = std::min(request.find('\n', at) + 1, request.size());
      if (!SendAll(fd, std::string_view(request).substr(at, end - at))) break;
      at = end;
      if (at < request.size()) std::this_thread::sleep_for(1500ms);
    }
  }
  if (play == Play::HalfClose) ::shutdown(fd, SHUT_WR);
  static const std::string junk(4096, 'j');
  std::size_t flooded = 0;
  std::string answer;
  char buffer[16384];
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Junk right behind the request would only make a longer request; it comes once the answer
    // has begun, as from a client that never reads what it asked for.
    const bool flood = play == Play::Flood && !answer.empty() && flooded < 256 * 1024;
    pollfd ready{fd, static_cast<short>(POLLIN | (flood ? POLLOUT : 0)), 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    if (flood && (ready.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) flooded += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) flooded = SIZE_MAX;  // the server closed
    }
    if (!(ready.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (play == Play::ResetEarly) {
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      break;
    }
  }
  ::close(fd);
  return answer;
}

/// The client side of every TLS connection: no certificate check (the soak's is self-signed),
/// the library's defaults otherwise. Made once in main, before any thread.
SSL_CTX* ClientContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context != nullptr) SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  return context;
}

/// Plays the TLS `play` with `request` on the TLS port and reads the answer until the server
/// ends it (at most 30 s). The plaintext answer, or "!" and a reason.
std::string TlsExchange(SSL_CTX* context, int port, const std::string& request, Play play) {
  const int fd = Connect(port);
  if (fd < 0) return "!connect";
  const timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (play == Play::Raw || play == Play::TlsCutHello) {
    std::string bytes = request;
    if (play == Play::TlsCutHello) {
      // The first half of a real ClientHello: made by a client that never reads its answer.
      SSL* ssl = SSL_new(context);
      BIO* in = BIO_new(BIO_s_mem());
      BIO* out = BIO_new(BIO_s_mem());
      SSL_set_bio(ssl, in, out);
      SSL_set_connect_state(ssl);
      (void)SSL_do_handshake(ssl);  // wants the server's answer; its ClientHello is in `out`
      char* data = nullptr;
      const long size = BIO_get_mem_data(out, &data);
      bytes.assign(data, static_cast<std::size_t>(size > 0 ? size / 2 : 0));
      SSL_free(ssl);
      ERR_clear_error();
    }
    std::string answer;
    if (SendAll(fd, bytes) && play == Play::Raw) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    return answer;
  }
  SSL* ssl = SSL_new(context);
  std::string answer;
  if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1) {
    answer = "!handshake";
  } else if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) {
    answer = "!send";
  } else {
    if (play == Play::TlsCloseNotify) (void)SSL_shutdown(ssl);  // TLS 1.3 reads on after it
    if (play == Play::TlsHalfClose) ::shutdown(fd, SHUT_WR);
    char buffer[16384];
    for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
      if (play == Play::TlsReset) {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        break;
      }
    }
  }
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
  return answer;
}

/// How many answers `text` holds, by their status lines (no file of the site holds one).
int Answers(const std::string& text) {
  int count = 0;
  for (const char* status : {"HTTP/1.0 ", "HTTP/1.1 "}) {
    for (std::size_t at = text.find(status); at != std::string::npos; at = text.find(status, at + 1))
      ++count;
  }
  return count;
}

/// `text` without the Date line that follows each status line, when it has the form of an
/// IMF-fixdate ("Date: Sun, 06 Nov 1994 08:49:37 GMT"); the end-to-end tests check its value. A
/// Date line of another form stays, so the answer's start no longer matches.
std::string WithoutDates(std::string text) {
  constexpr std::size_t kLine = 6 + 29 + 2;
  for (std::size_t at = text.find("HTTP/1."); at != std::string::npos;
       at = text.find("HTTP/1.", at + 1)) {
    if (at > 0 && text[at - 1] != '\n') continue;
    const std::size_t next = text.find("\r\n", at);
    if (next == std::string::npos) break;
    const std::size_t date = next + 2;
    if (text.compare(date, 6, "Date: ") == 0 && text.size() >= date + kLine &&
        text.compare(date + 6 + 3, 2, ", ") == 0 && text.compare(date + 6 + 25, 6, " GMT\r\n") == 0) {
      text.erase(date, kLine);
    }
  }
  return text;
}

/// Whether `raw` is right for `kind`: its start, and as many answers as it asked for.
bool Right(const Kind& kind, const std::string& raw, bool pressure) {
  const std::string answer = WithoutDates(raw);
  if (kind.play == Play::ResetEarly || kind.play == Play::TlsReset) {
    return answer.rfind("!", 0) != 0;
  }
  if (kind.play == Play::EarlyClose || kind.play == Play::TlsCutHello) return answer.empty();
  // Garbage gets an alert or nothing, never an answer.
  if (kind.play == Play::Raw && kind.start.empty()) return answer.find("HTTP/") == std::string::npos;
  // Closed without a word for a client that waited: a slot held by a trickle goes to it, and a
  // kept connection that went idle between its answer and its flood is closed for one.
  if (kind.play == Play::Trickle && pressure && answer.empty()) return true;
  if (kind.play == Play::Flood && pressure && Answers(answer) >= 1 &&
      answer.compare(0, kind.start.size(), kind.start) == 0) {
    return true;
  }
  return answer.compare(0, kind.start.size(), kind.start) == 0 && Answers(answer) == kind.answers;
}

/// Holds one connection at a time with a request that never completes, until `done`; each must
/// be closed by the server within its deadline. The number closed too early, too late or never.
long StallAndWait(int port, const std::atomic<bool>& done, long& stalls, bool pressure) {
  // Under pressure a stalled request gives its slot to a waiting client once past its grace.
  const double shortest = pressure ? 4.5 : 25;
  long wrong = 0;
  while (!done) {
    const int fd = Connect(port);
    if (fd < 0) return wrong + 1;
    const auto start = std::chrono::steady_clock::now();
    ++stalls;
    bool closed = SendAll(fd, "GET /never-complete");
    char buffer[256];
    while (closed && std::chrono::steady_clock::now() - start < 45s) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 500) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      closed = false;  // the server answered a request that never completed
    }
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!closed || held < shortest || held > 40) {
      ++wrong;
      std::fprintf(stderr, "soak: a stalled request was held %.1f s\n", held);
    }
    ::close(fd);
  }
  return wrong;
}

/// Holds one connection at a time on the TLS port with a ClientHello begun and never finished,
/// until `done`; each must be closed by the server within the handshake's deadline (10 s). The
/// number closed too early, too late or never.
long StallHandshakes(int port, const std::atomic<bool>& done, long& stalls, bool pressure) {
  // Under pressure a stalled handshake is a request arriving too slowly: it gives its slot to a
  // waiting client once past the grace.
  const double shortest = pressure ? 4.5 : 9.5;
  long wrong = 0;
  while (!done) {
    const int fd = Connect(port);
    if (fd < 0) return wrong + 1;
    const auto start = std::chrono::steady_clock::now();
    ++stalls;
    bool closed = SendAll(fd, std::string_view("\x16\x03\x01\x02\x00\x01", 6));
    char buffer[256];
    while (closed && std::chrono::steady_clock::now() - start < 30s) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 500) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      closed = false;  // the server answered a handshake that never completed
    }
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!closed || held < shortest || held > 20) {
      ++wrong;
      std::fprintf(stderr, "soak: a stalled handshake was held %.1f s\n", held);
    }
    ::close(fd);
  }
  return wrong;
}

/// Runs `total` requests of the mix from `threads` threads; the number of wrong answers.
long RunRequests(int port, int tlsPort, SSL_CTX* tls, long total, int threads,
                 const std::vector<Kind>& mix, bool pressure) {
  std::atomic<long> next{0};
  std::atomic<long> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (long i = next++; i < total; i = next++) {
        const Kind& kind = mix[static_cast<std::size_t>(i) % mix.size()];
        const std::string answer = OnTlsPort(kind.play)
                                       ? TlsExchange(tls, tlsPort, kind.request, kind.play)
                                       : Exchange(port, kind.request, kind.play);
        if (!Right(kind, answer, pressure) && wrong++ < 10) {
          std::fprintf(stderr, "soak: %s got %.120s\n", kind.name, answer.c_str());
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: soak_driver PORT PID REQUESTS [THREADS] [ALLOWED_GROWTH_KIB] "
                 "[RELOAD_SECONDS] [KEPT] [POOL] [TLS_PORT]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int pid = std::atoi(argv[2]);
  const long requests = std::atol(argv[3]);
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  const long allowedGrowth = argc > 5 ? std::atol(argv[5]) : 16 * 1024;
  const int reloadTenths = (argc > 6 ? std::atoi(argv[6]) : 3) * 10;
  const bool kept = argc > 7 && std::atoi(argv[7]) == 1;
  const int pool = argc > 8 ? std::atoi(argv[8]) : 0;
  const bool pressure = pool > 0;
  const int tlsPort = argc > 9 ? std::atoi(argv[9]) : 0;
  const std::vector<Kind> mix = Mix(kept, pressure, tlsPort > 0);
  SSL_CTX* const tls = tlsPort > 0 ? ClientContext() : nullptr;
  if (tlsPort > 0 && tls == nullptr) {
    std::fprintf(stderr, "soak: no TLS client context\n");
    return 2;
  }

  // Reloads every few seconds while the requests run, as an operator might.
  std::atomic<bool> done{false};
  std::atomic<long> reloads{0};
  std::atomic<long> badReloads{0};
  std::thread reloader([&] {
    while (!done && reloadTenths > 0) {
      for (int i = 0; i < reloadTenths && !done; ++i) std::this_thread::sleep_for(100ms);
      if (done) break;
      const std::string answer = Exchange(port, "GET /reload-soak HTTP/1.0\r\n\r\n");
      ++reloads;
      if (answer.find("RELOAD COMPLETE.") == std::string::npos) ++badReloads;
    }
  });

  const long warmUp = std::min(requests / 10, 5000L);
  long wrong = RunRequests(port, tlsPort, tls, warmUp, threads, mix, pressure);
  // Files the server keeps open between answers close once nobody has asked for them for five
  // seconds; the counts are taken after that.
  std::this_thread::sleep_for(6s);
  const int fdStart = QuietDescriptorCount(pid, 30s);
  // Under pressure the descriptors are watched all along: each slot, the file it sends and a
  // closer lingering for it, the connection waiting for a slot, and nothing more.
  std::atomic<int> fdMost{0};
  std::thread watcher([&] {
    while (pressure && !done) {
      fdMost = std::max(fdMost.load(), tallowmere::testing::DescriptorCount(pid));
      std::this_thread::sleep_for(20ms);
    }
  });
  const int64_t rssStart = ResidentKiB(pid);
  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> requestsDone{false};
  long stalls = 0;
  long badStalls = 0;
  std::thread staller([&] { badStalls = StallAndWait(port, requestsDone, stalls, pressure); });
  long handshakeStalls = 0;
  long badHandshakeStalls = 0;
  std::thread handshakeStaller([&] {
    if (tlsPort > 0) {
      badHandshakeStalls = StallHandshakes(tlsPort, requestsDone, handshakeStalls, pressure);
    }
  });
  wrong += RunRequests(port, tlsPort, tls, requests - warmUp, threads, mix, pressure);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  requestsDone = true;
  staller.join();  // its last stalled connection is closed by now
  handshakeStaller.join();
  done = true;
  reloader.join();
  watcher.join();
  std::this_thread::sleep_for(6s);
  const int fdEnd = QuietDescriptorCount(pid, 30s);
  const int64_t rssEnd = ResidentKiB(pid);

  std::printf("soak: %ld requests (%ld after warm-up in %.1f s), %ld wrong, %ld reloads (%ld bad)\n",
              requests, requests - warmUp, seconds, wrong, reloads.load(), badReloads.load());
  std::printf("soak: %ld stalled requests (%ld not closed by their deadline)\n", stalls, badStalls);
  if (tlsPort > 0) {
    std::printf("soak: %ld stalled handshakes (%ld not cut at their deadline)\n", handshakeStalls,
                badHandshakeStalls);
  }
  std::printf("soak: descriptors %d -> %d, resident %ld KiB -> %ld KiB\n", fdStart, fdEnd,
              rssStart, rssEnd);
  const int fdBound = fdStart + 3 * pool + 2;
  if (pressure) {
    std::printf("soak: descriptors at most %d under pressure (bound %d)\n", fdMost.load(), fdBound);
  }
  const bool ok = wrong == 0 && badReloads == 0 && badStalls == 0 && stalls > 0 &&
                  badHandshakeStalls == 0 && (tlsPort == 0 || handshakeStalls > 0) &&
                  (!pressure || fdMost <= fdBound) &&
                  fdStart > 0 && fdStart == fdEnd &&
                  rssStart > 0 && rssEnd - rssStart <= allowedGrowth;
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  SSL_CTX_free(tls);
  return ok ? 0 : 1;
}
