/*
 * Runs a poll-driven HTTP server entirely on the thread that calls serveOnce; open must have
 * succeeded first. A pass waits for the listening socket and the current connections, reads or
 * writes where possible, applies the time limits, drops closed entries and then accepts new
 * clients. A connection collects its request in its buffer until the parser reaches a verdict,
 * then switches to replying and is closed once the answer is out. Closing only marks an entry with
 * fd -1, and serveOnce removes it later in the pass.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool_args.h"

namespace tools {
namespace {

// After the answer has been queued, a client that does not read it gets this much longer.
constexpr uint64_t kReplyGrace_ns = 1000000000ull;

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

}  // namespace

HttpServer::~HttpServer() {
  for (auto& c : connections_) closeConnection(*c);
  if (listenFd_ >= 0) close(listenFd_);
}

bool HttpServer::open(uint32_t addr, uint16_t port, std::string* error) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    *error = std::string("cannot create HTTP socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  // The server closes its connections first, which can leave them in TIME_WAIT; without this
  // option a quick restart could then fail to bind.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons(port);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    *error = "cannot bind HTTP port " + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  if (listen(listenFd_, 32) != 0) {
    *error = std::string("cannot listen on HTTP port: ") + std::strerror(errno);
    return false;
  }
  // accept loops until accept4 fails, so a blocking listening socket would hang the server there.
  setNonBlocking(listenFd_);
  return true;
}

void HttpServer::serveOnce(int wait_ms) {
  std::vector<pollfd> fds;
  fds.push_back({listenFd_, POLLIN, 0});
  uint64_t now = monotonic_ns();
  int timeout = wait_ms;
  for (auto& c : connections_) {
    fds.push_back({c->fd, static_cast<short>(c->replying ? POLLOUT : POLLIN), 0});
    uint64_t limit = c->deadline_ns + (c->replying ? kReplyGrace_ns : 0);
    // The added 1 rounds up: with 2.5 ms left poll waits 3 ms. Rounding down would wake it just
    // before the limit and make it spin.
    int left = limit > now ? static_cast<int>((limit - now) / 1000000 + 1) : 0;
    if (left < timeout) timeout = left;
  }
  int n = poll(fds.data(), fds.size(), timeout);
  if (n < 0) return;  // a signal: the caller looks at its stop flag
  // Entry i belongs to connections_[i - 1], so the functions called here may mark a connection
  // closed but must not add or remove one.
  for (size_t i = 1; i < fds.size(); ++i) {
    Connection& c = *connections_[i - 1];
    if (fds[i].revents & (POLLERR | POLLNVAL)) {
      closeConnection(c);
    } else if (c.replying && (fds[i].revents & (POLLOUT | POLLHUP))) {
      onWritable(c);
    } else if (!c.replying && (fds[i].revents & (POLLIN | POLLHUP))) {
      onReadable(c);
    }
  }
  now = monotonic_ns();
  for (auto& c : connections_) {
    if (c->fd < 0) continue;
    if (!c->replying && now >= c->deadline_ns) {
      startReply(*c, 408);
    } else if (c->replying && now >= c->deadline_ns + kReplyGrace_ns) {
      closeConnection(*c);
    }
  }
  std::vector<std::unique_ptr<Connection>> open;
  for (auto& c : connections_) {
    if (c->fd >= 0) open.push_back(std::move(c));
  }
  connections_.swap(open);
  // Comes last because it appends to connections_, and after the clean-up so that slots just freed
  // count as free.
  if (fds[0].revents & POLLIN) accept();
}

void HttpServer::accept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int fd =
        accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // nothing more waiting (or a transient error)
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->peer = peer.sin_addr.s_addr;
    // One limit for the whole request, counted from acceptance; sending a few bytes at a time does
    // not extend it.
    c->deadline_ns = monotonic_ns() + timeLimit_ns_;
    if (connections_.size() >= kMaxConnections) {
      // Too busy: a short answer, best effort, instead of letting the client wait.
      std::string text = formatHttpResponse(503);
      (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      close(fd);
      continue;
    }
    connections_.push_back(std::move(c));
  }
}

void HttpServer::onReadable(Connection& c) {
  ssize_t got = recv(c.fd, c.buffer + c.length, sizeof(c.buffer) - c.length, 0);
  if (got == 0) {
    closeConnection(c);  // the client gave up before its request was complete
    return;
  }
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeConnection(c);
    return;
  }
  c.length += static_cast<size_t>(got);
  HttpRequest request;
  HttpParseResult parsed = parseHttpRequest(c.buffer, c.length, sizeof(c.buffer), &request);
  if (parsed == HttpParseResult::kIncomplete) return;
  CameraReply reply = handleCameraRequest(parsed, request, expectedCredential_);
  // Called before the reply starts, so the command has been handled when the client sees its
  // status.
  if (reply.isSetH264) handler_(reply, c.peer);
  startReply(c, reply.status);
}

void HttpServer::startReply(Connection& c, int status) {
  c.reply = formatHttpResponse(status);
  c.sent = 0;
  c.replying = true;
  onWritable(c);
}

void HttpServer::onWritable(Connection& c) {
  while (c.sent < c.reply.size()) {
    // MSG_NOSIGNAL matters: a client that has gone away would otherwise raise SIGPIPE, which by
    // default ends the process.
    ssize_t n = send(c.fd, c.reply.data() + c.sent, c.reply.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      closeConnection(c);
      return;
    }
    c.sent += static_cast<size_t>(n);
  }
  closeConnection(c);
}

void HttpServer::closeConnection(Connection& c) {
  // Makes a second call harmless. The system may already have given the old descriptor number to
  // another connection.
  if (c.fd < 0) return;
  shutdown(c.fd, SHUT_WR);
  close(c.fd);
  c.fd = -1;
}

}  // namespace tools
