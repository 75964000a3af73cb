/*
 * Sorts datagrams by size and second byte, and decodes each kind: log text is made printable, a
 * source list is checked before it replaces the map, and header fields are read in network byte
 * order. The limiter keeps a time budget from which each allowed log line is paid.
 */
#include "receiver_datagram.h"

namespace {

uint32_t readU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

DatagramKind classifyDatagram(const uint8_t* buf, int size, bool truncated) {
  if (size < kInbandHeaderSize) return DatagramKind::kTooShort;
  // Tested before the type, so a cut-off in-band packet is never decoded.
  if (truncated || size > kWorkBufferSize) return DatagramKind::kOversize;
  // The first byte is not examined: the second byte alone tells the in-band packets apart.
  if (buf[1] == kLogLinePacketType) return DatagramKind::kLogLine;
  if (buf[1] == kSsrcListPacketType) return DatagramKind::kSsrcList;
  // Comes after the in-band types, which may be shorter than an RTP header.
  if (size < kRtpHeaderSize) return DatagramKind::kShortMedia;
  return DatagramKind::kMedia;
}

// capacity must be at least 1: the terminator is written even when no text fits.
int extractLogLine(const uint8_t* buf, int size, char* text, int capacity) {
  int n = 0;
  for (int i = kInbandHeaderSize; i < size && n < capacity - 1 && buf[i] != 0; ++i) {
    const bool printable = buf[i] >= 0x20 && buf[i] <= 0x7E;
    text[n++] = printable ? static_cast<char>(buf[i]) : '?';
  }
  text[n] = '\0';
  return n;
}

bool LogLineLimiter::allow(uint64_t now_us) {
  // The budget grows with the time passed, up to a burst; a step back of the clock adds nothing.
  if (started_ && now_us > lastT_us_) {
    const uint64_t cap = kLogLineBurst * kCostPerLine_us;
    const uint64_t grown = budget_us_ + (now_us - lastT_us_);
    // A sum smaller than the old budget has wrapped around and counts as full.
    budget_us_ = grown > cap || grown < budget_us_ ? cap : grown;
  }
  // Never moves back, so time repeated after a clock step is not credited twice.
  if (!started_ || now_us > lastT_us_) lastT_us_ = now_us;
  started_ = true;
  if (budget_us_ < kCostPerLine_us) {
    suppressed_++;
    return false;
  }
  budget_us_ -= kCostPerLine_us;
  return true;
}

int LogLineLimiter::takeSuppressed() {
  const int n = suppressed_;
  suppressed_ = 0;
  return n;
}

int SsrcMap::positionOf(uint32_t s) const {
  for (int i = 0; i < nSources; ++i) {
    if (ssrc[i] == s) return i;
  }
  return -1;
}

bool applySsrcList(const uint8_t* buf, int size, SsrcMap* map) {
  if (size < kInbandHeaderSize || buf[0] != kInbandFirstByte) return false;
  const int bytes = size - kInbandHeaderSize;
  const int n = bytes / 4;
  if (bytes % 4 != 0 || n < 1 || n > kRendererStreams) return false;
  // Collected here first, so that a refused list leaves the map untouched.
  uint32_t ssrc[kRendererStreams];
  for (int j = 0; j < n; ++j) {
    ssrc[j] = readU32(buf + kInbandHeaderSize + 4 * j);
    for (int k = 0; k < j; ++k) {
      if (ssrc[k] == ssrc[j]) return false;
    }
  }
  map->nSources = n;
  for (int j = 0; j < n; ++j) map->ssrc[j] = ssrc[j];
  return true;
}

// Reads up to byte 11 without a length check; the caller must ensure 12 bytes.
void parseRtp(const uint8_t* buf, uint16_t* seqNr, uint32_t* timestamp, uint32_t* ssrc) {
  *seqNr = static_cast<uint16_t>((buf[2] << 8) | buf[3]);
  *timestamp = readU32(buf + 4);
  *ssrc = readU32(buf + 8);
}
