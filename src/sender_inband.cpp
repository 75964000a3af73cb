/*
 * Formats the sender's log line and packs it, or the list of stream SSRCs, into byte buffers the
 * caller owns, cutting text that is too long but refusing a list that does not fit.
 */
#include "sender_inband.h"

#include <cstdio>
#include <cstring>

int formatSenderLogLine(float t, const char* shortLog, char* out, int outSize) {
  if (outSize <= 0) return 0;
  int n = std::snprintf(out, static_cast<size_t>(outSize), "%8.3f, %s ", t, shortLog);
  if (n < 0) n = 0;
  int limit = outSize - 1;
  if (limit > kInbandBufferSize - 2) limit = kInbandBufferSize - 2;
  // snprintf returns the length the whole text would have had, so n can exceed what was stored;
  // unclamped, the terminator below could land outside the buffer.
  if (n > limit) n = limit;
  out[n] = '\0';
  return n;
}

int buildLogLinePacket(const char* line, int lineLength, uint8_t* out, int outSize) {
  if (outSize < 2) return 0;
  if (lineLength > outSize - 2) lineLength = outSize - 2;
  if (lineLength < 0) lineLength = 0;
  out[0] = kInbandFirstByte;
  out[1] = kInbandLogLine;
  std::memcpy(out + 2, line, static_cast<size_t>(lineLength));
  return 2 + lineLength;
}

int buildSsrcListPacket(const uint32_t* ssrc, int n, uint8_t* out, int outSize) {
  // Six SSRCs need 2 + 4 * 6 = 26 bytes.
  if (n < 0 || 2 + 4 * n > outSize) return 0;
  out[0] = kInbandFirstByte;
  out[1] = kInbandSsrcList;
  for (int k = 0; k < n; k++) {
    uint8_t* b = out + 2 + 4 * k;
    b[0] = static_cast<uint8_t>(ssrc[k] >> 24);
    b[1] = static_cast<uint8_t>(ssrc[k] >> 16);
    b[2] = static_cast<uint8_t>(ssrc[k] >> 8);
    b[3] = static_cast<uint8_t>(ssrc[k]);
  }
  return 2 + 4 * n;
}
