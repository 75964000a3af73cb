/*
 * Converts a feedback report to and from its fixed 32-byte datagram, with writer and reader
 * sharing one set of offsets so that both agree on the layout.
 */
#include "wire/feedback_packet.h"

#include "wire/byte_order.h"

using namespace feedback_packet;

// The buffer's size is not passed in, so the caller must provide at least kFeedbackPacketSize
// bytes.
void writeFeedbackPacket(const FeedbackReport& report, uint8_t* buf) {
  buf[kFirstByteOffset] = kFirstByte;
  buf[kPacketTypeOffset] = kPacketType;
  putBe16(buf + kLengthOffset, kLength);
  putBe32(buf + kSenderSsrcOffset, report.senderSsrc);
  buf[kBlockTypeOffset] = kBlockType;
  buf[kBlockSpecificOffset] = 0;
  putBe16(buf + kBlockLengthOffset, kBlockLength);
  putBe32(buf + kMediaSsrcOffset, report.mediaSsrc);
  putBe16(buf + kHighestSeqNrOffset, report.highestSeqNr);
  putBe16(buf + kCeBytesOffset, report.ecnCeMarkedBytes);
  putBe32(buf + kAckVectorHighOffset, static_cast<uint32_t>(report.ackVector >> 32));
  putBe32(buf + kAckVectorLowOffset, static_cast<uint32_t>(report.ackVector));
  putBe32(buf + kTimestampOffset, report.timestamp);
}

bool readFeedbackPacket(const uint8_t* buf, int size, FeedbackReport* report) {
  // Checked before any byte is read, so every offset below lies inside the datagram; a longer one
  // is refused too.
  if (size != kFeedbackPacketSize) return false;
  if (buf[kFirstByteOffset] != kFirstByte || buf[kPacketTypeOffset] != kPacketType ||
      buf[kBlockTypeOffset] != kBlockType) {
    return false;
  }
  report->senderSsrc = getBe32(buf + kSenderSsrcOffset);
  report->mediaSsrc = getBe32(buf + kMediaSsrcOffset);
  report->highestSeqNr = getBe16(buf + kHighestSeqNrOffset);
  report->ecnCeMarkedBytes = getBe16(buf + kCeBytesOffset);
  // The high word is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
  // undefined.
  report->ackVector =
      (uint64_t{getBe32(buf + kAckVectorHighOffset)} << 32) | getBe32(buf + kAckVectorLowOffset);
  report->timestamp = getBe32(buf + kTimestampOffset);
  return true;
}
