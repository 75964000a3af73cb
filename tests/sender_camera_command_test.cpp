#include <gtest/gtest.h>

#include "sender/camera_command.h"

namespace {

// Each result of an HTTP exchange with a camera, with and without -keepgoing, and what follows:
// the exchange the link report judges, the message printed at once, whether the program ends
// and whether the command is tried again later.
struct VerdictCase {
  const char* name;
  CoderCommandResult result;
  CoderAnswer answer;
  bool keepGoing;
  CameraExchange exchange;
  CameraCommandMessage message;
  bool endsProgram;
  bool tryAgain;
};

CoderAnswer answered(int status) {
  CoderAnswer a;
  a.began = true;
  a.httpStatus = status;
  return a;
}

CoderAnswer headerTooLong() {
  CoderAnswer a = answered(200);
  a.headerTooLong = true;
  return a;
}

CoderAnswer closedUnanswered() {
  CoderAnswer a;
  a.closed = true;
  return a;
}

TEST(CameraCommand, EachExchangeResultHasOneVerdict) {
  using R = CoderCommandResult;
  using E = CameraExchange;
  using M = CameraCommandMessage;
  const CoderAnswer none;  // the request went out, no answer within the time limit
  const VerdictCase cases[] = {
      {"answered", R::kOk, answered(200), false, E::kAnswered, M::kNone, false, false},
      {"answered, keepgoing", R::kOk, answered(200), true, E::kAnswered, M::kNone, false, false},
      // A refusal is reported by the link report and not retried: the credential stays wrong.
      {"refused", R::kOk, answered(401), true, E::kAnswered, M::kNone, false, false},
      // Garbage, or a header longer than the answer buffer, is answered but is no camera's
      // answer: failing like a refusal, and not retried.
      {"garbage", R::kOk, answered(0), true, E::kUnreadable, M::kNone, false, false},
      {"header too long", R::kOk, headerTooLong(), true, E::kHeaderTooLong, M::kNone, false, false},
      {"no answer", R::kOk, none, false, E::kNoAnswer, M::kNone, false, false},
      {"no answer, keepgoing", R::kOk, none, true, E::kNoAnswer, M::kNone, false, true},
      {"closed", R::kOk, closedUnanswered(), false, E::kClosed, M::kNone, false, false},
      {"closed, keepgoing", R::kOk, closedUnanswered(), true, E::kClosed, M::kNone, false, false},
      {"cannot connect", R::kConnectFailed, none, false, E::kUnreachable, M::kCannotConnect, true,
       false},
      {"cannot connect, keepgoing", R::kConnectFailed, none, true, E::kUnreachable, M::kNone, false,
       true},
      // Without a socket no camera can be commanded at all: the program ends either way.
      {"no socket", R::kNoSocket, none, false, E::kUnreachable, M::kNoSocket, true, false},
      {"no socket, keepgoing", R::kNoSocket, none, true, E::kUnreachable, M::kNoSocket, true,
       false},
      {"cannot send", R::kSendFailed, none, false, E::kSendFailed, M::kCannotSend, false, false},
      {"cannot send, keepgoing", R::kSendFailed, none, true, E::kSendFailed, M::kCannotSend, false,
       false},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CameraCommandVerdict v = cameraCommandVerdict(c.result, c.answer, c.keepGoing);
    EXPECT_EQ(v.exchange, c.exchange);
    EXPECT_EQ(v.message, c.message);
    EXPECT_EQ(v.endsProgram, c.endsProgram);
    EXPECT_EQ(v.tryAgain, c.tryAgain);
  }
}

}  // namespace
