// How a camera's control link fares, judged from the outcome of each command, and what the sender
// says about it. Only the status line of a camera's answer is looked at; the rest stays unread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// The outcome of one HTTP exchange with a camera, as the sender's HTTP client reports it.
enum class CameraExchange {
  kAnswered,       // the answer began with a status line; httpStatus holds its status code
  kUnreadable,     // the answer began without an HTTP status line: the camera's web server is not
                   // the one expected, or broken
  kHeaderTooLong,  // the answer's header did not end within the answer buffer
  kNoAnswer,       // the request went out but no answer came within the time limit
  kClosed,         // the camera closed the connection without answering
  kUnreachable,    // no connection: refused, unreachable or not within the time limit
  kSendFailed,     // the request could not be sent completely
};

// The status code of an answer that starts with an HTTP status line ("HTTP/1.0 401 ..."), or 0
// when the n bytes received do not hold one.
int parseHttpStatus(const char* answer, int n);

// One camera's control as the sender reports it: a line when the state changes (failing, and
// why; working again), nothing while it stays the same, so a camera that refuses every command
// is named once and not at every command.
class CameraLinkReport {
 public:
  // number counts cameras from 1, as the usage text does; ip is the camera's address.
  CameraLinkReport(int number, std::string ip) : number_(number), ip_(std::move(ip)) {}

  // The line (without newline) to print after an exchange, or an empty text. A failed send has
  // a message of its own at every occurrence and changes nothing here.
  std::string update(CameraExchange outcome, int httpStatus, int answerLimit_s);

  // True while the last exchange counted as failing.
  bool failing() const { return state_ != kWorking && state_ != kUnknown; }

 private:
  enum State {
    kUnknown,
    kWorking,
    kRefused,
    kErrorStatus,
    kUnreadable,
    kHeaderTooLong,
    kNoAnswer,
    kClosed,
    kUnreachable
  };
  int number_;
  std::string ip_;
  State state_ = kUnknown;
  int status_ = 0;
};

// Wait before the next attempt to reach a camera whose control could not be reached `failures`
// times in a row (1 or more): 1 s, doubling, at most kCameraRetryMax_ms.
constexpr int kCameraRetryFirst_ms = 1000;
constexpr int kCameraRetryMax_ms = 30000;
int cameraRetryDelay_ms(int failures);
