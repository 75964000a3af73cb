/*
 * Checks the exact text of the HTTP/1.0 requests that set a camera's bit rate or quality or ask it
 * for a key frame, and the search for the end of its answer's header. Each writer fills a caller's
 * buffer and returns the length of the text, which the cases compare along with the bytes. No
 * socket is involved, so a failure here points at the text alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
  // A negative n cast to size_t would become a huge length; taken as 0 it gives an empty string
  // and a plain mismatch.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)),
            "GET /cgi-bin/set_h264?brenso_keyframe=1 HTTP/1.0\r\nHost: 10.1.2.3\r\n"
            "Authorization: Basic dXNlcjpwdw==\r\n\r\n");
}

TEST(CameraRequests, RequestThatDoesNotFitIsRefused) {
  // The credentials alone are as long as the buffer, so no request around them can fit.
  std::string auth(kHttpRequestBufferSize, 'A');
  char buf[kHttpRequestBufferSize];
  EXPECT_EQ(writeBitrateRequest(buf, sizeof buf, 1024, "10.1.2.3", auth.c_str()), -1);
  // Exactly filling the buffer but for the terminating zero still fits.
  const int fixedPart = writeBitrateRequest(buf, sizeof buf, 1024, "10.1.2.3", "");
  // With empty credentials the call returns the length of everything else, so this filler brings
  // the request to the buffer size less one.
  std::string fits(static_cast<size_t>(kHttpRequestBufferSize - 1 - fixedPart), 'A');
  EXPECT_EQ(writeBitrateRequest(buf, sizeof buf, 1024, "10.1.2.3", fits.c_str()),
            kHttpRequestBufferSize - 1);
}

TEST(CameraAnswers, HeaderEnd) {
  // Bare LF line ends count too, but one line end, or a last CR without its LF, does not.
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
