// The fixed RTP header (12 bytes) as the sender, the receiver, the simulator and the tools read
// and write it. Only the fields this system uses are named; CSRC lists and extensions follow the
// fixed header and are the payload's business.
#pragma once

#include <cstdint>

#include "wire/byte_order.h"

constexpr int kRtpHeaderSize = 12;
constexpr uint8_t kRtpVersion2 = 0x80;  // first byte: version 2, no padding, no extension, no CSRC
constexpr uint8_t kRtpMarkerBit = 0x80;
constexpr uint8_t kRtpPayloadTypeMask = 0x7F;

struct RtpHeader {
  uint8_t markerAndPayloadType = 0;  // the whole second byte
  uint16_t seqNr = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;

  uint8_t payloadType() const { return markerAndPayloadType & kRtpPayloadTypeMask; }
  bool marker() const { return (markerAndPayloadType & kRtpMarkerBit) != 0; }
};

// Reads the fields of a packet of at least kRtpHeaderSize bytes.
inline RtpHeader readRtpHeader(const uint8_t* buf) {
  RtpHeader h;
  h.markerAndPayloadType = buf[1];
  h.seqNr = getBe16(buf + 2);
  h.timestamp = getBe32(buf + 4);
  h.ssrc = getBe32(buf + 8);
  return h;
}

// Writes a version-2 fixed header without padding, extension or CSRCs.
inline void writeRtpHeader(uint8_t* buf, bool marker, uint8_t payloadType, uint16_t seqNr,
                           uint32_t timestamp, uint32_t ssrc) {
  buf[0] = kRtpVersion2;
  buf[1] = static_cast<uint8_t>((marker ? kRtpMarkerBit : 0) | (payloadType & kRtpPayloadTypeMask));
  putBe16(buf + 2, seqNr);
  putBe32(buf + 4, timestamp);
  putBe32(buf + 8, ssrc);
}
