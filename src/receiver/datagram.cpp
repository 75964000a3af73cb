#include "receiver/datagram.h"

#include "wire/inband_packet.h"
#include "wire/rtp_header.h"

DatagramKind classifyDatagram(const uint8_t* buf, int size, bool truncated) {
  if (size < kInbandHeaderSize) return DatagramKind::kTooShort;
  if (truncated || size > kWorkBufferSize) return DatagramKind::kOversize;
  // The first byte is not examined: the second byte alone tells the in-band packets apart.
  if (buf[1] == kInbandLogLine) return DatagramKind::kLogLine;
  if (buf[1] == kInbandSsrcList) return DatagramKind::kSsrcList;
  if (size < kRtpHeaderSize) return DatagramKind::kShortMedia;
  return DatagramKind::kMedia;
}

int SsrcMap::positionOf(uint32_t s) const {
  for (int i = 0; i < nSources; ++i) {
    if (ssrc[i] == s) return i;
  }
  return -1;
}

void applySsrcList(const uint8_t* buf, int size, SsrcMap& map) {
  map.nSources = readSsrcList(buf, size, map.ssrc, kRendererStreams);
}

void parseRtp(const uint8_t* buf, uint16_t& seqNr, uint32_t& timestamp, uint32_t& ssrc) {
  const RtpHeader h = readRtpHeader(buf);
  seqNr = h.seqNr;
  timestamp = h.timestamp;
  ssrc = h.ssrc;
}
