// The command-line options that both camera programs take (the camera emulator and the camera
// adapter): where the camera answers and sends, its credential and the stream it starts with. One
// range per option, so that a test written against one camera holds for the other.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

// Ranges of the shared options.
constexpr double kMinCameraFps = 1;
constexpr double kMaxCameraFps = 240;
constexpr long kMaxKeyInterval = 100000;  // frames; 0 means only the first frame is a key frame
// The smallest packet still carries the 12-byte RTP header, an H.264 fragment header and a
// useful share of a frame; the largest fits a 1500-byte MTU with IPv4 and UDP headers.
constexpr long kMinCameraPacket = 64;
constexpr long kMaxCameraPacket = 1472;

struct CameraOptions {
  uint32_t addr = 0;  // network byte order; filled from addrText by finishCameraOptions
  std::string addrText = "127.0.0.1";
  long httpPort = 80;
  bool haveDest = false;
  uint32_t destAddr = 0;  // network byte order
  uint16_t destPort = 0;
  std::string destText;
  bool haveSsrc = false;  // without --ssrc each program picks its own default
  uint32_t ssrc = 0;
  bool checkCredential = false;
  std::string credential;  // never printed
  long rate_kbps = 1024;
  long quality = 9;
  double fps = 30;
  long keyInterval = 60;
  long maxPacket = 1200;  // RTP header included
  double duration_s = 0;  // 0: until SIGINT or SIGTERM
};

enum class CameraOption {
  kValue,     // a shared option with a good value; taken
  kBadValue,  // a shared option with a bad value; *error says why
  kUnknown,   // not one of the shared options
};

// Looks at one option and its value (the next argument, nullptr when there is none). The
// message for a bad value names the option and the value, except for the credential, whose
// text never appears in a message.
CameraOption parseCameraOption(const std::string& name, const char* value, CameraOptions* o,
                               std::string* error);

// Checks the options together; returns an error message, or an empty text when they are fine.
std::string finishCameraOptions(CameraOptions* o);

}  // namespace tools
