/*
 * Turns the outcome of each camera exchange into at most one line for the operator, and works out
 * how long to wait between attempts. The status code and the outcome together select a state, and
 * a line comes out only when that state or its code differs from the last one kept. The retry
 * delay depends on the failure count alone and shares nothing with the report.
 */
#include "sender/camera_link.h"

#include <cstdio>

#include "sender/http.h"

int parseHttpStatus(const char* answer, int n) {
  // "HTTP/" digit "." digit, a blank, three digits, then a blank or the end of the line.
  static const char kPrefix[] = "HTTP/";
  constexpr int kPrefixLength = 5;
  // The shortest status line accepted is 12 bytes, as in "HTTP/1.0 401", so indexes up to 11 can
  // be read below without further checks.
  if (n < kPrefixLength + 3 + 1 + 3) return 0;
  for (int i = 0; i < kPrefixLength; i++) {
    if (answer[i] != kPrefix[i]) return 0;
  }
  auto digit = [&](int i) { return answer[i] >= '0' && answer[i] <= '9'; };
  if (!digit(5) || answer[6] != '.' || !digit(7) || answer[8] != ' ') return 0;
  if (!digit(9) || !digit(10) || !digit(11)) return 0;
  // Byte 12 is looked at only if it was received: an answer ending right after the third digit
  // passes, while "HTTP/1.0 4012" gives 0.
  if (n > 12 && answer[12] != ' ' && answer[12] != '\r' && answer[12] != '\n') return 0;
  return (answer[9] - '0') * 100 + (answer[10] - '0') * 10 + (answer[11] - '0');
}

std::string CameraLinkReport::update(CameraExchange outcome, int httpStatus, int answerLimit_s) {
  State state = kWorking;
  int status = 0;
  switch (outcome) {
    case CameraExchange::kAnswered:
      if (httpStatus == 401 || httpStatus == 403) {
        state = kRefused;
      } else if (httpStatus >= 300) {
        state = kErrorStatus;
      }
      // Kept for failing answers only, so 200 followed by 204 prints nothing, while 404 followed
      // by 500 prints a new line.
      if (state != kWorking) status = httpStatus;
      break;
    case CameraExchange::kUnreadable:
      state = kUnreadable;
      break;
    case CameraExchange::kHeaderTooLong:
      state = kHeaderTooLong;
      break;
    case CameraExchange::kNoAnswer:
      state = kNoAnswer;
      break;
    case CameraExchange::kClosed:
      state = kClosed;
      break;
    case CameraExchange::kUnreachable:
      state = kUnreachable;
      break;
    case CameraExchange::kSendFailed:
      return "";
  }
  if (state == state_ && status == status_) return "";
  // Must be read before state_ is overwritten, since failing() looks at state_ and the recovery
  // line depends on the old value.
  const bool wasFailing = failing();
  state_ = state;
  status_ = status;
  char head[64];
  std::snprintf(head, sizeof head, "camera %d (%s): ", number_, ip_.c_str());
  std::string line = head;
  char text[128];
  switch (state) {
    case kUnknown:
    case kWorking:
      // The first answer of a camera that never failed says nothing.
      return wasFailing ? line + "control works again" : "";
    case kRefused:
      std::snprintf(text, sizeof text,
                    "control failing: the camera answers HTTP %d, it refuses the credential",
                    status);
      break;
    case kErrorStatus:
      std::snprintf(text, sizeof text, "control failing: the camera answers HTTP %d", status);
      break;
    case kUnreadable:
      std::snprintf(text, sizeof text,
                    "control failing: the camera's answer is not HTTP (no status line)");
      break;
    case kHeaderTooLong:
      std::snprintf(text, sizeof text,
                    "control failing: the camera's answer header is longer than %d bytes",
                    kHttpAnswerBufferSize);
      break;
    case kNoAnswer:
      std::snprintf(text, sizeof text, "control failing: no answer within %d s", answerLimit_s);
      break;
    case kClosed:
      std::snprintf(text, sizeof text,
                    "control failing: the camera closed the connection without an answer");
      break;
    case kUnreachable:
      std::snprintf(text, sizeof text,
                    "control unreachable; the other streams go on, retrying with a growing "
                    "interval");
      break;
  }
  return line + text;
}

int cameraRetryDelay_ms(int failures) {
  int delay = kCameraRetryFirst_ms;
  // One failure gives 1000 ms, three give 4000; six reach 32000, which the return cuts to 30000.
  // Stopping at the limit also keeps a long run of failures from overflowing delay.
  for (int i = 1; i < failures && delay < kCameraRetryMax_ms; i++) delay *= 2;
  return delay < kCameraRetryMax_ms ? delay : kCameraRetryMax_ms;
}
