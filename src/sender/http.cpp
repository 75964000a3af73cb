#include "sender/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/clock.h"
#include "sender/camera_link.h"

namespace {

int writeRequest(char* out, int outSize, const char* key, int value, const char* ip,
                 const char* auth) {
  int n = std::snprintf(out, static_cast<size_t>(outSize),
                        "GET /cgi-bin/set_h264?%s=%d HTTP/1.0\r\nHost: %s\r\nAuthorization: "
                        "Basic %s\r\n\r\n",
                        key, value, ip, auth);
  // snprintf returns the length the whole text needs, so a cut request shows as n >= outSize: 100
  // characters do not fit 100 bytes, as the zero takes one.
  return (n < 0 || n >= outSize) ? -1 : n;
}

// The exchange's time limits are measured on the programs' clock, like every other time.
int64_t nowMs() {
  return static_cast<int64_t>(getTimeInUs() / 1000u);
}

// Waits until sock is ready for `events` or the deadline passes; a signal does not cut the wait
// short. True when ready (or in error, which the following call then reports).
bool waitFor(int sock, short events, int64_t deadline_ms) {
  for (;;) {
    // Recomputed on every pass, so repeated signals share one time budget. A negative timeout
    // would make poll wait without limit, hence the floor of 0, which still checks the socket
    // once.
    int64_t left = deadline_ms - nowMs();
    if (left < 0) left = 0;
    pollfd p{sock, events, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Reads the answer's header within answer_ms: up to its end, the camera's close, or a full
// buffer (a header that long is not a camera's answer to a settings request).
void readAnswerHeader(int sock, int answer_ms, CoderAnswer& answer) {
  char text[kHttpAnswerBufferSize];
  int got = 0;
  bool ended = false;  // closed or reset by the camera
  const int64_t deadline = nowMs() + answer_ms;
  while (got < kHttpAnswerBufferSize && waitFor(sock, POLLIN, deadline)) {
    const ssize_t n = recv(sock, text + got, sizeof text - static_cast<size_t>(got), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    got += static_cast<int>(n);
    if (httpHeaderEnded(text, got)) break;
  }
  if (got == 0) {
    // Silence until the deadline is no answer; a close before a byte is one of its own.
    answer.closed = ended;
    return;
  }
  answer.began = true;
  answer.httpStatus = parseHttpStatus(text, got);
  answer.headerTooLong = got == kHttpAnswerBufferSize && !httpHeaderEnded(text, got);
}

}  // namespace

bool httpHeaderEnded(const char* answer, int n) {
  for (int i = 0; i + 1 < n; i++) {
    if (answer[i] != '\n') continue;
    if (answer[i + 1] == '\n') return true;
    if (i + 2 < n && answer[i + 1] == '\r' && answer[i + 2] == '\n') return true;
  }
  return false;
}

int writeBitrateRequest(char* out, int outSize, int kbps, const char* ip, const char* auth) {
  return writeRequest(out, outSize, "nr_h264_bandwidth", kbps, ip, auth);
}

int writeQualityRequest(char* out, int outSize, int quality, const char* ip, const char* auth) {
  return writeRequest(out, outSize, "nr_h264_quality", quality, ip, auth);
}

int writeKeyFrameRequest(char* out, int outSize, const char* ip, const char* auth) {
  return writeRequest(out, outSize, "brenso_keyframe", 1, ip, auth);
}

int create_tcp_socket() {
  return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

bool setup_http(int sock, const char* ip, int port, int timeout_ms) {
  sockaddr_in http_addr{};
  http_addr.sin_family = AF_INET;
  http_addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip, &http_addr.sin_addr) != 1) return false;
  const int flags = fcntl(sock, F_GETFL);
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  const int64_t deadline = nowMs() + timeout_ms;
  if (connect(sock, reinterpret_cast<sockaddr*>(&http_addr), sizeof http_addr) != 0) {
    // In both cases the connection attempt goes on in the background.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!waitFor(sock, POLLOUT, deadline)) return false;
    // A failed attempt also makes the socket writable; only SO_ERROR tells it from a completed
    // one.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  return true;  // stays non-blocking: sending and receiving wait with poll
}

CoderCommandResult sendCoderCommand(const char* request, int length, const char* ip, int port,
                                    const HttpLimits& limits, CoderAnswer* answer) {
  CoderAnswer ignored;
  if (answer == nullptr) answer = &ignored;
  *answer = CoderAnswer{};
  const int http_sock = create_tcp_socket();
  if (http_sock < 0) return CoderCommandResult::kNoSocket;
  if (!setup_http(http_sock, ip, port, limits.connect_ms)) {
    close(http_sock);
    return CoderCommandResult::kConnectFailed;
  }
  CoderCommandResult result = CoderCommandResult::kOk;
  const int64_t sendDeadline = nowMs() + limits.send_ms;
  int sent = 0;
  while (sent < length) {
    ssize_t n = send(http_sock, request + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<int>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
               waitFor(http_sock, POLLOUT, sendDeadline)) {
      continue;
    } else {
      result = CoderCommandResult::kSendFailed;
      break;
    }
  }
  if (result == CoderCommandResult::kOk) readAnswerHeader(http_sock, limits.answer_ms, *answer);
  close(http_sock);
  return result;
}
