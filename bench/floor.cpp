// The floor of the benchmarks: the least a single-threaded server can do for one connection per
// request. It accepts on 127.0.0.1, reads until the empty line that ends a request, writes one
// fixed answer from memory (a head and a body of the size given) and closes. Nothing is parsed,
// nothing is looked up, nothing is read from disk, so what it reaches is the limit of the
// machine's loopback, the kernel's connection set-up and tear-down, and the load generator.
//
// With "linger" it closes as Tallowmere does instead: it shuts down its sending side, reads until
// the client's end (at once when it is already there, else when epoll reports it) and only then
// closes. That shows what the lingering close costs by itself.
//
// With "keepalive" it keeps each connection instead: every empty line read ends one request and
// gets one HTTP/1.1 answer carrying its Content-Length (and "Connection: keep-alive", which
// HTTP/1.0 clients such as ab -k look for), requests that came together answered together in one
// write, until the client closes. That is the least a server can do per request once the
// connection's set-up and tear-down are paid for many requests.
//
// Usage: floor PORT [BODY_BYTES] [linger|keepalive]   (runs until SIGTERM or SIGINT)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// What the floor keeps per connection: the last bytes seen, to find the empty line across reads.
struct Conn {
  int fd = -1;
  unsigned tail = 0;       // the last four bytes read, newest in the low byte
  bool lingering = false;  // answered and shut down; waiting for the client's end
};

volatile std::sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

/// Whether the bytes read so far end a request: the tail must be CR LF CR LF.
bool SawEmptyLine(Conn& conn, const char* data, ssize_t n) {
  for (ssize_t i = 0; i < n; ++i) {
    conn.tail = (conn.tail << 8) | static_cast<unsigned char>(data[i]);
    if (conn.tail == 0x0d0a0d0au) return true;
  }
  return false;
}

/// How many requests the bytes read end: each CR LF CR LF, across reads, is one.
int CountEmptyLines(Conn& conn, const char* data, ssize_t n) {
  int count = 0;
  for (ssize_t i = 0; i < n; ++i) {
    conn.tail = (conn.tail << 8) | static_cast<unsigned char>(data[i]);
    if (conn.tail == 0x0d0a0d0au) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor PORT [BODY_BYTES] [linger|keepalive]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::size_t bodyBytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  const bool linger = argc > 3 && std::strcmp(argv[3], "linger") == 0;
  const bool keepAlive = argc > 3 && std::strcmp(argv[3], "keepalive") == 0;
  const std::string body(bodyBytes, 'x');
  const std::string answer = "HTTP/1.0 200 Ok\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Length: " + std::to_string(bodyBytes) + "\r\n\r\n" + body;
  const std::string keptAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Length: " + std::to_string(bodyBytes) +
                                 "\r\nConnection: keep-alive\r\n\r\n" + body;
  std::string answers;  // the answers to the requests of one read, written together

  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, OnStop);
  std::signal(SIGINT, OnStop);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) return perror("socket"), 1;
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // a failure shows at bind
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return perror("bind"), 1;
  if (listen(listener, 4096) != 0) return perror("listen"), 1;

  const int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return perror("epoll_create1"), 1;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the listener
  if (epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev) != 0) return perror("epoll_ctl"), 1;

  std::vector<epoll_event> ready(256);
  char buffer[16 * 1024];
  while (!g_stop) {
    const int n = epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 500);
    if (n < 0) {
      if (errno == EINTR) continue;
      return perror("epoll_wait"), 1;
    }
    for (int i = 0; i < n; ++i) {
      Conn* conn = static_cast<Conn*>(ready[static_cast<std::size_t>(i)].data.ptr);
      if (!conn) {
        // Take every waiting connection; each is read at once, since its request is usually there.
        for (;;) {
          const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd < 0) break;  // EAGAIN: none left; anything else: try again at the next wakeup
          if (keepAlive) {
            // Answers follow requests one by one: no answer may wait for an acknowledgement.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // best effort
          }
          Conn* fresh = new Conn{fd, 0};
          epoll_event cev{};
          cev.events = EPOLLIN | EPOLLRDHUP;
          cev.data.ptr = fresh;
          if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev) != 0) {
            close(fd);
            delete fresh;
          }
        }
        continue;
      }
      bool done = false;
      if (conn->lingering) {
        // Whatever the client still sends is thrown away; its end (or an error) ends the wait.
        for (;;) {
          const ssize_t got = read(conn->fd, buffer, sizeof buffer);
          if (got > 0) continue;
          if (got == 0 || errno != EAGAIN) done = true;
          break;
        }
        if (done) {
          close(conn->fd);
          delete conn;
        }
        continue;
      }
      if (keepAlive) {
        for (;;) {
          const ssize_t got = read(conn->fd, buffer, sizeof buffer);
          if (got > 0) {
            const int requests = CountEmptyLines(*conn, buffer, got);
            if (requests == 0) continue;
            // Written in batches of at most 64 KiB, so a deep pipeline cannot grow the buffer.
            // A short write would leave half an answer on a connection that goes on, so it ends
            // the connection instead; 1 KiB answers to a client that reads never meet one.
            answers.clear();
            for (int r = 0; r < requests && !done; ++r) {
              answers += keptAnswer;
              if (r + 1 < requests && answers.size() < 64 * 1024) continue;
              const ssize_t wrote = write(conn->fd, answers.data(), answers.size());
              done = wrote != static_cast<ssize_t>(answers.size());
              answers.clear();
            }
            if (done) break;
            continue;
          }
          if (got == 0 || errno != EAGAIN) done = true;
          break;
        }
        if (done) {
          close(conn->fd);
          delete conn;
        }
        continue;
      }
      for (;;) {
        const ssize_t got = read(conn->fd, buffer, sizeof buffer);
        if (got > 0) {
          if (SawEmptyLine(*conn, buffer, got)) {
            // One write: the answer fits the socket buffer; a short write just ends the answer.
            const ssize_t wrote = write(conn->fd, answer.data(), answer.size());
            (void)wrote;
            done = true;
            if (linger && shutdown(conn->fd, SHUT_WR) == 0 &&
                recv(conn->fd, buffer, sizeof buffer, MSG_DONTWAIT) != 0) {
              conn->lingering = true;  // the client's end is not there yet: wait for it
              done = false;
            }
            break;
          }
          continue;
        }
        if (got == 0 || errno != EAGAIN) done = true;
        break;
      }
      if (done) {
        close(conn->fd);  // closing also takes it out of the epoll set
        delete conn;
      }
    }
  }
  close(ep);
  close(listener);
  return 0;
}
