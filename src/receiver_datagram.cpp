#include "receiver_datagram.h"

namespace {

uint32_t readU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

DatagramKind classifyDatagram(const uint8_t* buf, int size, bool truncated) {
  if (size < kInbandHeaderSize) return DatagramKind::kTooShort;
  if (truncated || size > kWorkBufferSize) return DatagramKind::kOversize;
  // The first byte is not examined: the second byte alone tells the in-band packets apart.
  if (buf[1] == kLogLinePacketType) return DatagramKind::kLogLine;
  if (buf[1] == kSsrcListPacketType) return DatagramKind::kSsrcList;
  if (size < kRtpHeaderSize) return DatagramKind::kShortMedia;
  return DatagramKind::kMedia;
}

int extractLogLine(const uint8_t* buf, int size, char* text, int capacity) {
  int n = 0;
  for (int i = kInbandHeaderSize; i < size && n < capacity - 1 && buf[i] != 0; ++i) {
    text[n++] = static_cast<char>(buf[i]);
  }
  text[n] = '\0';
  return n;
}

int SsrcMap::positionOf(uint32_t s) const {
  for (int i = 0; i < nSources; ++i) {
    if (ssrc[i] == s) return i;
  }
  return -1;
}

void applySsrcList(const uint8_t* buf, int size, SsrcMap* map) {
  int n = (size - kInbandHeaderSize) / 4;
  if (n < 0) n = 0;
  if (n > kRendererStreams) n = kRendererStreams;
  map->nSources = n;
  for (int j = 0; j < n; ++j) map->ssrc[j] = readU32(buf + kInbandHeaderSize + 4 * j);
}

void parseRtp(const uint8_t* buf, uint16_t* seqNr, uint32_t* timestamp, uint32_t* ssrc) {
  *seqNr = static_cast<uint16_t>((buf[2] << 8) | buf[3]);
  *timestamp = readU32(buf + 4);
  *ssrc = readU32(buf + 8);
}
