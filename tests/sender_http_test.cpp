#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "sender/camera_command.h"
#include "sender/http.h"

namespace {

TEST(CameraRequests, ExactText) {
  struct Case {
    const char* name;
    bool bitrate;
    int value;
    std::string text;
  } cases[] = {
      {"bit rate 768", true, 768,
       "GET /cgi-bin/set_h264?nr_h264_bandwidth=768 HTTP/1.0\r\nHost: 10.1.2.3\r\n"
       "Authorization: Basic dXNlcjpwdw==\r\n\r\n"},
      {"quality 7", false, 7,
       "GET /cgi-bin/set_h264?nr_h264_quality=7 HTTP/1.0\r\nHost: 10.1.2.3\r\n"
       "Authorization: Basic dXNlcjpwdw==\r\n\r\n"},
      {"start quality 9", false, 9,
       "GET /cgi-bin/set_h264?nr_h264_quality=9 HTTP/1.0\r\nHost: 10.1.2.3\r\n"
       "Authorization: Basic dXNlcjpwdw==\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[kHttpRequestBufferSize];
    int n = c.bitrate ? writeBitrateRequest(buf, sizeof buf, c.value, "10.1.2.3", "dXNlcjpwdw==")
                      : writeQualityRequest(buf, sizeof buf, c.value, "10.1.2.3", "dXNlcjpwdw==");
    ASSERT_EQ(n, static_cast<int>(c.text.size()));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.text);
  }
  char buf[kHttpRequestBufferSize];
  int n = writeKeyFrameRequest(buf, sizeof buf, "10.1.2.3", "dXNlcjpwdw==");
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)),
            "GET /cgi-bin/set_h264?brenso_keyframe=1 HTTP/1.0\r\nHost: 10.1.2.3\r\n"
            "Authorization: Basic dXNlcjpwdw==\r\n\r\n");
}

TEST(CameraRequests, RequestThatDoesNotFitIsRefused) {
  std::string auth(kHttpRequestBufferSize, 'A');
  char buf[kHttpRequestBufferSize];
  EXPECT_EQ(writeBitrateRequest(buf, sizeof buf, 1024, "10.1.2.3", auth.c_str()), -1);
  // Exactly filling the buffer but for the terminating zero still fits.
  const int fixedPart = writeBitrateRequest(buf, sizeof buf, 1024, "10.1.2.3", "");
  std::string fits(static_cast<size_t>(kHttpRequestBufferSize - 1 - fixedPart), 'A');
  EXPECT_EQ(writeBitrateRequest(buf, sizeof buf, 1024, "10.1.2.3", fits.c_str()),
            kHttpRequestBufferSize - 1);
}

// One answer served on loopback (an ephemeral port) to one request, and how the client read it.
CoderAnswer answerOf(const std::string& answer) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(listen(server, 1), 0);
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread camera([&] {
    const int conn = accept(server, nullptr, nullptr);
    char request[1000];
    (void)recv(conn, request, sizeof request, 0);
    (void)send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(conn);
  });
  CoderAnswer read;
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  HttpLimits limits;
  limits.answer_ms = 2000;
  EXPECT_EQ(sendCoderCommand(request, sizeof request - 1, "127.0.0.1", ntohs(addr.sin_port), limits,
                             &read),
            CoderCommandResult::kOk);
  camera.join();
  close(server);
  return read;
}

TEST(CameraAnswers, EachAnswerHasOneExchange) {
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";
  const std::string longHeader =
      "HTTP/1.0 200 OK\r\nX-Filler: " + std::string(1 << 20, 'y') + "\r\n\r\nOK";
  const struct {
    const char* name;
    std::string answer;
    CameraExchange exchange;
    int status;
  } cases[] = {
      {"ok", ok, CameraExchange::kAnswered, 200},
      {"refused", "HTTP/1.1 401 Unauthorized\r\n\r\n", CameraExchange::kAnswered, 401},
      {"status line only, then closed", "HTTP/1.0 200 OK\r\n", CameraExchange::kAnswered, 200},
      {"garbage", std::string("\x17\xfe garbage\r\n\r\n"), CameraExchange::kUnreadable, 0},
      // The status line is fine; the header does not end within the answer buffer.
      {"1 MB header", longHeader, CameraExchange::kHeaderTooLong, 200},
      {"closed at once", "", CameraExchange::kClosed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CoderAnswer a = answerOf(c.answer);
    EXPECT_EQ(exchangeOf(CoderCommandResult::kOk, a), c.exchange);
    EXPECT_EQ(a.httpStatus, c.status);
  }
}

TEST(CameraAnswers, HeaderEnd) {
  const struct {
    const char* text;
    bool ended;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", true},
      {"HTTP/1.0 200 OK\n\n", true},
      {"HTTP/1.0 200 OK\r\nA: b\r\n", false},
      {"HTTP/1.0 200 OK\r\n\r", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(httpHeaderEnded(c.text, static_cast<int>(std::strlen(c.text))), c.ended);
  }
}

}  // namespace
