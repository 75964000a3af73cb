/*
 * Builds and reads the two in-band packets, with one builder and one reader for each layout.
 * Neither reader looks at the two header bytes, so the caller must have told the packet kinds
 * apart before choosing one.
 */
#include "wire/inband_packet.h"

#include <cstring>

#include "wire/byte_order.h"

int buildLogLinePacket(const char* line, int lineLength, uint8_t* out, int outSize) {
  if (outSize < kInbandHeaderSize) return 0;
  if (lineLength > outSize - kInbandHeaderSize) lineLength = outSize - kInbandHeaderSize;
  // A negative length becomes 0 here because memcpy's size_t would turn -1 into a huge count.
  if (lineLength < 0) lineLength = 0;
  out[0] = kInbandFirstByte;
  out[1] = kInbandLogLine;
  std::memcpy(out + kInbandHeaderSize, line, static_cast<size_t>(lineLength));
  return kInbandHeaderSize + lineLength;
}

int buildSsrcListPacket(const uint32_t* ssrc, int n, uint8_t* out, int outSize) {
  if (n < 0 || kInbandHeaderSize + kInbandSsrcBytes * n > outSize) return 0;
  out[0] = kInbandFirstByte;
  out[1] = kInbandSsrcList;
  for (int k = 0; k < n; k++) putBe32(out + kInbandHeaderSize + kInbandSsrcBytes * k, ssrc[k]);
  return kInbandHeaderSize + kInbandSsrcBytes * n;
}

int extractLogLine(const uint8_t* buf, int size, char* text, int capacity) {
  int n = 0;
  for (int i = kInbandHeaderSize; i < size && n < capacity - 1 && buf[i] != 0; ++i) {
    text[n++] = static_cast<char>(buf[i]);
  }
  text[n] = '\0';
  return n;
}

int readSsrcList(const uint8_t* buf, int size, uint32_t* ssrc, int capacity) {
  // The division drops a partial SSRC at the end: 11 bytes give (11 - 2) / 4 = 2.
  int n = (size - kInbandHeaderSize) / kInbandSsrcBytes;
  if (n < 0) n = 0;
  if (n > capacity) n = capacity;
  for (int j = 0; j < n; ++j) ssrc[j] = getBe32(buf + kInbandHeaderSize + kInbandSsrcBytes * j);
  return n;
}
