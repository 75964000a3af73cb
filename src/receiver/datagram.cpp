/*
 * Sorts a datagram by its size and second byte, and decodes SSRC lists and RTP headers.
 * Classification comes first: parseRtp checks no length itself and relies on kMedia meaning a full
 * header. An accepted list fills the map that positionOf searches.
 */
#include "receiver/datagram.h"

#include "wire/inband_packet.h"
#include "wire/rtp_header.h"

DatagramKind classifyDatagram(const uint8_t* buf, int size, bool truncated) {
  if (size < kInbandHeaderSize) return DatagramKind::kTooShort;
  if (truncated || size > kWorkBufferSize) return DatagramKind::kOversize;
  // The first byte is not examined: the second byte alone tells the in-band packets apart.
  if (buf[1] == kInbandLogLine) return DatagramKind::kLogLine;
  if (buf[1] == kInbandSsrcList) return DatagramKind::kSsrcList;
  // Tested after the in-band kinds, since a list of one SSRC is only 6 bytes long and would
  // otherwise be dropped as short media.
  if (size < kRtpHeaderSize) return DatagramKind::kShortMedia;
  return DatagramKind::kMedia;
}

int SsrcMap::positionOf(uint32_t s) const {
  for (int i = 0; i < nSources; ++i) {
    if (ssrc[i] == s) return i;
  }
  return -1;
}

bool applySsrcList(const uint8_t* buf, int size, SsrcMap& map) {
  if (size < kInbandHeaderSize || buf[0] != kInbandFirstByte) return false;
  const int bytes = size - kInbandHeaderSize;
  if (bytes % kInbandSsrcBytes != 0) return false;
  // A 14-byte packet leaves 12 bytes, so n is 3; a bare header gives 0 and is refused.
  const int n = bytes / kInbandSsrcBytes;
  if (n < 1 || n > kRendererStreams) return false;
  uint32_t ssrc[kRendererStreams];
  readSsrcList(buf, size, ssrc, kRendererStreams);
  // Checked on the local copy, so a refusal leaves map untouched. positionOf returns the first
  // match, so a repeated SSRC's later position could never be reached.
  for (int j = 1; j < n; ++j) {
    for (int k = 0; k < j; ++k) {
      if (ssrc[k] == ssrc[j]) return false;
    }
  }
  map.nSources = n;
  for (int j = 0; j < n; ++j) map.ssrc[j] = ssrc[j];
  return true;
}

void makePrintable(char* text, int n) {
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) text[i] = '?';
  }
}

void parseRtp(const uint8_t* buf, uint16_t& seqNr, uint32_t& timestamp, uint32_t& ssrc) {
  const RtpHeader h = readRtpHeader(buf);
  seqNr = h.seqNr;
  timestamp = h.timestamp;
  ssrc = h.ssrc;
}
