/*
 * Formats the periodic log line and the per-camera command line into a caller's buffer. Both end
 * in cutToPacket, which applies one length limit and writes the final terminator.
 */
#include "sender/log_line.h"

#include <cstdio>

#include "sender/camera_turn.h"
#include "wire/inband_packet.h"

namespace {

// Cuts a line of n characters (as snprintf counted them) so that it fits both out and the
// in-band packet; returns its length.
int cutToPacket(int n, char* out, int outSize) {
  // A negative n is a failed snprintf and becomes an empty line. A larger n than the buffer is
  // normal, since snprintf returns the length it wanted.
  if (n < 0) n = 0;
  int limit = outSize - 1;
  if (limit > kInbandBufferSize - kInbandHeaderSize) limit = kInbandBufferSize - kInbandHeaderSize;
  if (n > limit) n = limit;
  out[n] = '\0';
  return n;
}

}  // namespace

int formatSenderLogLine(float t, const char* shortLog, char* out, int outSize) {
  if (outSize <= 0) return 0;
  const int n = std::snprintf(out, static_cast<size_t>(outSize), "%8.3f, %s ", t, shortLog);
  return cutToPacket(n, out, outSize);
}

// The arrays cameras, drops and ssrc must each hold n entries.
int formatCommandLine(float t, const CameraCommandLog* cameras, const CameraDropCounts* drops,
                      const uint32_t* ssrc, int n, char* out, int outSize) {
  if (outSize <= 0) return 0;
  const size_t size = static_cast<size_t>(outSize);
  int len = std::snprintf(out, size, "commands %.3f", t);
  for (int i = 0; i < n && len >= 0; ++i) {
    // Once the line is full, used stays at size - 1, so snprintf has room for the terminator only
    // and len stays at or above size, which cutToPacket then trims.
    const size_t used = static_cast<size_t>(len) < size ? static_cast<size_t>(len) : size - 1;
    const CameraCommandLog& c = cameras[i];
    const int more = std::snprintf(
        out + used, size - used, "  cam%d 0x%08x %d %d %.0f %.2f %s%s %d %llu %llu", i + 1,
        static_cast<unsigned>(ssrc[i]), c.step_kbps, c.quality, c.target_bps / 1000.0f, c.share,
        commandReasonName(c.reason), c.keyFrame && c.reason != CommandReason::kKey ? "+key" : "",
        c.commands, static_cast<unsigned long long>(drops[i].framesDropped),
        static_cast<unsigned long long>(drops[i].packetsOversize));
    len = more < 0 ? more : static_cast<int>(used) + more;
  }
  return cutToPacket(len, out, outSize);
}
