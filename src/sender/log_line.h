// The sender's periodic log line: printed on standard output and sent to the receiver in the
// in-band log-line packet (wire/inband_packet.h).
#pragma once

#include <cstdint>

// Size of the log text, log line and in-band packet buffers of the log loop.
constexpr int kInbandBufferSize = 1000;

// Writes the periodic log line "%8.3f, %s " (t in seconds, then the controller's short log)
// into out, zero-terminated, and returns its length. The line is cut so that it still fits the
// in-band packet with its two header bytes: what is printed and what is sent stay the same.
int formatSenderLogLine(float t, const char* shortLog, char* out, int outSize);

struct CameraCommandLog;

// A camera's counts of what the sender did not send, as the command line reports them (read
// from the sender's CameraCounters, or the simulator's own counts).
struct CameraDropCounts {
  uint64_t framesDropped = 0;    // whole frames the frame gate dropped
  uint64_t packetsOversize = 0;  // camera packets too long to carry
};

// Writes the command report line that follows the log line with -commandreport into out,
// zero-terminated, and returns its length:
//   "commands T  cam1 SSRC STEP QUALITY TARGET SHARE REASON N DROPPED OVERSIZE  cam2 ..."
// T as in the log line; per camera its number from 1, its SSRC (0x and 8 hex digits), the step
// in force (kbit/s) and its quality, the target it came from (kbit/s) and the drain share, the
// reason of the latest command (commandReasonName, "+key" appended when it asked for a key frame
// too), the number of commands so far, then the frames the sender dropped and the oversize
// packets so far (drops[i]). Cut like the log line.
int formatCommandLine(float t, const CameraCommandLog* cameras, const CameraDropCounts* drops,
                      const uint32_t* ssrc, int n, char* out, int outSize);
