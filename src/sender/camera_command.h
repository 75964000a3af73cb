// How the sender commands one camera: the HTTP requests of a command, and what follows from the
// result of each exchange (a message, the camera's link report, the end of the program or a
// later attempt).
#pragma once

#include <atomic>
#include <string>

#include "sender/camera_link.h"
#include "sender/camera_worker.h"
#include "sender/http.h"
#include "sender/options.h"
#include "sender/outside_lines.h"

// The exchange as the camera's link report judges it.
CameraExchange exchangeOf(CoderCommandResult result, const CoderAnswer& answer);

// The message printed at once after an exchange, besides the link report.
enum class CameraCommandMessage {
  kNone,
  kNoSocket,       // "Can't create TCP socket"
  kCannotConnect,  // "Could not connect to Video coder HTTP server <ip>"
  kCannotSend,     // "Can't send HTTP GET"
};

struct CameraCommandVerdict {
  CameraExchange exchange = CameraExchange::kAnswered;
  CameraCommandMessage message = CameraCommandMessage::kNone;
  // The program ends with kExitCameraUnreachable after the message; nothing else is reported.
  bool endsProgram = false;
  // The command is to be tried again later (with -keepgoing only): the camera could not be
  // reached, or it took the request and gave no answer. A request that cannot be sent is given
  // up, and one that was answered is done.
  bool tryAgain = false;
};

// What follows from one exchange's result. Without -keepgoing (keepGoing false) a camera that
// cannot be reached ends the program; without a socket the program ends either way.
CameraCommandVerdict cameraCommandVerdict(CoderCommandResult result, const CoderAnswer& answer,
                                          bool keepGoing);

// One camera's commands, sent by its control worker (and by the main thread for the start
// values, before the worker takes over): only one thread at a time uses an object.
class CameraCommander {
 public:
  // Ends the process with the status given; does not return.
  using EndProgram = void (*)(int status);

  // camera: its index in cfg's camera lists; lines: where the lines on the camera's answers go.
  CameraCommander(const SenderConfig& cfg, int camera, EndProgram endProgram, OutsideLines& lines);

  // The key-frame request (if asked for), the bit-rate command and then the quality command.
  // False (with -keepgoing only) when the camera could not be reached; the rest of the command
  // is then left for the next attempt.
  bool send(const CameraCommand& command);

  // True once after the camera's control answered again after failing (the camera may have
  // missed commands meanwhile, so its step is due again). Safe from any thread.
  bool takeControlBack() { return controlBack_.exchange(false); }

 private:
  // One request; false when it is to be tried again later.
  bool exchange(const char* request, int length);

  std::string ip_;
  std::string auth_;
  bool keepGoing_;
  EndProgram endProgram_;
  OutsideLines& lines_;
  CameraLinkReport link_;  // how the camera's control link fares, said once per change
  std::atomic<bool> controlBack_{false};
};
