// The controller's reader of the receiver's feedback packet: checks the few bytes
// that identify a report and hands its fields to the feedback processing.

#include <cstdint>

#include "BrensoTx.h"

namespace {

constexpr uint8_t kRtcpVersion2 = 0x80;    // version 2, no padding, count 0
constexpr uint8_t kRtcpTypeXr = 207;       // extended report
constexpr uint8_t kBlockTypeReport = 255;  // our report block

uint16_t getBe16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t getBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void BrensoTx::incomingFeedback(uint64_t time, const void* buffer, int size) {
  // The length fields, the sender's SSRC and the block-specific byte are not
  // looked at: the length, version, packet type and block type identify a report.
  if (size != kFeedbackPacketSize) return;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  if (p[0] != kRtcpVersion2 || p[1] != kRtcpTypeXr || p[8] != kBlockTypeReport) return;

  const uint32_t ssrc = getBe32(p + 12);
  const uint16_t highestSeqNr = getBe16(p + 16);
  const uint16_t ecnCeMarkedBytes = getBe16(p + 18);
  const uint64_t ackVector = (uint64_t{getBe32(p + 20)} << 32) | getBe32(p + 24);
  const uint32_t timestamp = getBe32(p + 28);
  incomingFeedback(time, ssrc, timestamp, highestSeqNr, ackVector, ecnCeMarkedBytes);
}
