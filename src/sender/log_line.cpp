/*
 * Formats a log line and cuts it to the caller's buffer and the packet.
 */
#include "sender/log_line.h"

#include <cstdio>

#include "wire/inband_packet.h"

int formatSenderLogLine(float t, const char* shortLog, char* out, int outSize) {
  if (outSize <= 0) return 0;
  int n = std::snprintf(out, static_cast<size_t>(outSize), "%8.3f, %s ", t, shortLog);
  if (n < 0) n = 0;
  int limit = outSize - 1;
  if (limit > kInbandBufferSize - kInbandHeaderSize) limit = kInbandBufferSize - kInbandHeaderSize;
  // snprintf reports the uncut length; 1000 bytes allow 998.
  if (n > limit) n = limit;
  out[n] = '\0';
  return n;
}
