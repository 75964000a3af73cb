/*
 * Turns the outcome of each HTTP request to a camera into a decision and acts on it. exchangeOf
 * classifies the outcome, cameraCommandVerdict adds what follows from it without side effects, and
 * exchange() prints, ends the program or updates the link report accordingly. send() chains up to
 * three such requests and stops at the first one that is to be tried again.
 */
#include "sender/camera_command.h"

#include <cstdio>

// The answer is consulted only after kOk; for the other results the result alone decides.
CameraExchange exchangeOf(CoderCommandResult result, const CoderAnswer& answer) {
  switch (result) {
    case CoderCommandResult::kConnectFailed:
    case CoderCommandResult::kNoSocket:
      return CameraExchange::kUnreachable;
    case CoderCommandResult::kSendFailed:
      return CameraExchange::kSendFailed;
    case CoderCommandResult::kOk:
      break;
  }
  // Tested first, so an overlong header wins even if part of an answer has arrived.
  if (answer.headerTooLong) return CameraExchange::kHeaderTooLong;
  if (answer.began) {
    return answer.httpStatus != 0 ? CameraExchange::kAnswered : CameraExchange::kUnreadable;
  }
  return answer.closed ? CameraExchange::kClosed : CameraExchange::kNoAnswer;
}

CameraCommandVerdict cameraCommandVerdict(CoderCommandResult result, const CoderAnswer& answer,
                                          bool keepGoing) {
  CameraCommandVerdict v;
  v.exchange = exchangeOf(result, answer);
  switch (result) {
    case CoderCommandResult::kOk:
      break;
    case CoderCommandResult::kNoSocket:
      v.message = CameraCommandMessage::kNoSocket;
      v.endsProgram = true;
      return v;
    case CoderCommandResult::kConnectFailed:
      if (!keepGoing) {
        v.message = CameraCommandMessage::kCannotConnect;
        v.endsProgram = true;
        return v;
      }
      break;
    case CoderCommandResult::kSendFailed:
      v.message = CameraCommandMessage::kCannotSend;
      break;
  }
  // kNoSocket has already returned, so kUnreachable here means a failed connection with keepGoing
  // set. A closed connection or an unreadable answer is not retried.
  v.tryAgain = keepGoing && (v.exchange == CameraExchange::kUnreachable ||
                             v.exchange == CameraExchange::kNoAnswer);
  return v;
}

CameraCommander::CameraCommander(const SenderConfig& cfg, int camera, EndProgram endProgram,
                                 OutsideLines& lines)
    : ip_(cfg.in_ip[camera]),
      auth_(cfg.auth),
      keepGoing_(cfg.keepGoing),
      endProgram_(endProgram),
      lines_(lines),
      link_(camera + 1, cfg.in_ip[camera]) {}

// True means the command may go on, not that the camera obeyed: a failed send also returns true.
bool CameraCommander::exchange(const char* request, int length) {
  const HttpLimits limits;
  CoderAnswer answer;
  const CoderCommandResult result =
      sendCoderCommand(request, length, ip_.c_str(), kCameraHttpPort, limits, &answer);
  const CameraCommandVerdict v = cameraCommandVerdict(result, answer, keepGoing_);
  switch (v.message) {
    case CameraCommandMessage::kNone:
      break;
    case CameraCommandMessage::kNoSocket:
      std::fprintf(stderr, "Can't create TCP socket\n");
      break;
    case CameraCommandMessage::kCannotConnect:
      std::fprintf(stderr, "Could not connect to Video coder HTTP server %s\n", ip_.c_str());
      std::fprintf(stderr,
                   "(start with -keepgoing to keep running while a camera cannot be "
                   "reached)\n");
      break;
    case CameraCommandMessage::kCannotSend:
      lines_.print("Can't send HTTP GET");
      break;
  }
  if (v.endsProgram) endProgram_(kExitCameraUnreachable);
  // Read before update() changes the state, so that only the change from failing to working sets
  // controlBack_.
  const bool wasFailing = link_.failing();
  lines_.print(link_.update(v.exchange, answer.httpStatus, limits.answer_ms / 1000));
  if (wasFailing && !link_.failing()) controlBack_ = true;
  return !v.tryAgain;
}

// No progress is kept between calls: if the quality request gets no answer, sending the same
// command again repeats its key-frame and bit-rate requests too.
bool CameraCommander::send(const CameraCommand& command) {
  char request[kHttpRequestBufferSize];
  const char* ip = ip_.c_str();
  const char* auth = auth_.c_str();
  // The option parser bounds the credential, so the requests always fit.
  int n = 0;
  if (command.keyFrame) {
    n = writeKeyFrameRequest(request, sizeof request, ip, auth);
    if (n > 0 && !exchange(request, n)) return false;
  }
  if (command.kbps <= 0) return true;
  n = writeBitrateRequest(request, sizeof request, command.kbps, ip, auth);
  if (n > 0 && !exchange(request, n)) return false;
  n = writeQualityRequest(request, sizeof request, command.quality, ip, auth);
  // A request that could not be written counts as done, as another attempt would fare no better.
  return n <= 0 || exchange(request, n);
}
