// The command-line options that both sinks share: where they listen and what they write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tools {

struct SinkOptions {
  uint32_t addr = 0;  // network byte order; filled from addrText by finishSinkOptions
  std::string addrText = "127.0.0.1";
  long basePort = 30130;
  long count = 6;
  long maxCount = 64;
  long portStep = 2;
  double duration_s = 0;  // 0: until SIGINT or SIGTERM
  std::string csvPath;
  std::string summaryCsvPath;
  std::string frameLogPath;   // one line per frame (stream_sink)
  std::string packetLogPath;  // one line per stamped packet (stream_sink)
  bool quiet = false;
  double deadline_ms = 300;  // a frame is in time when complete this long after capture

  int port(long k) const { return static_cast<int>(basePort + k * portStep); }
};

enum class SinkOption {
  kFlag,      // an option without value; taken
  kValue,     // an option with value; taken
  kBadValue,  // a shared option with a value out of range
  kUnknown,   // not one of the shared options
};

// Looks at one option; `value` is the next argument (nullptr when there is none) and is used
// only by options that take a value.
SinkOption parseSinkOption(const std::string& name, const char* value, SinkOptions* o);

// Checks the options together; returns an error message, or an empty text when they are fine.
std::string finishSinkOptions(SinkOptions* o);

// A sink's own option beyond the shared ones: value is the next argument (nullptr when there is
// none). Returns an empty text when it took the option and its value, otherwise the error line.
using SinkExtraOption = std::function<std::string(const std::string& name, const char* value)>;

// Reads argv[1..] for the sink called program: --help or -h prints usage and gives 0; the shared
// options go into o; any other option goes to extra (an unknown option when extra is empty).
// Returns -1 when every option was taken, otherwise the exit status after the usage error line.
// The options are not checked together: finishSinkOptions is the caller's next step.
int readSinkOptions(int argc, char** argv, const char* program, const char* usage, SinkOptions* o,
                    const SinkExtraOption& extra);

}  // namespace tools
