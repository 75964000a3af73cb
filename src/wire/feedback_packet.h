// The feedback packet, the only message from the receiver back to the sender: one stream report
// shaped as an extended report (packet type 207) with one block of block type 255, followed by a
// 32-bit timestamp that lies outside the lengths the header declares. The receiver's feedback
// generator writes it and the sender's controller reads it, both through this codec.
#pragma once

#include <cstdint>

// Length of one feedback datagram.
constexpr int kFeedbackPacketSize = 32;

namespace feedback_packet {

// Byte offsets of the fields; every multi-byte field is in network byte order.
constexpr int kFirstByteOffset = 0;       // version 2, no padding, count 0
constexpr int kPacketTypeOffset = 1;      // extended report
constexpr int kLengthOffset = 2;          // 32-bit words up to the end of the block, minus one
constexpr int kSenderSsrcOffset = 4;      // the receiver's own SSRC
constexpr int kBlockTypeOffset = 8;       // our report block
constexpr int kBlockSpecificOffset = 9;   // unused, 0
constexpr int kBlockLengthOffset = 10;    // 32-bit words of the block (bytes 8 to 27), minus one
constexpr int kMediaSsrcOffset = 12;      // the reported stream
constexpr int kHighestSeqNrOffset = 16;   // highest RTP sequence number received
constexpr int kCeBytesOffset = 18;        // running count of CE-marked bytes, modulo 2^16
constexpr int kAckVectorHighOffset = 20;  // bits 63..32 of the acknowledgement vector
constexpr int kAckVectorLowOffset = 24;   // bits 31..0
constexpr int kTimestampOffset = 28;      // arrival of the newest packet, 1/1000 s, modulo 2^32

constexpr uint8_t kFirstByte = 0x80;
constexpr uint8_t kPacketType = 207;
constexpr uint8_t kBlockType = 255;
// The length fields count the 28 bytes up to the end of the block, not the timestamp.
constexpr uint16_t kLength = 6;
constexpr uint16_t kBlockLength = 4;

}  // namespace feedback_packet

// The fields of one report. senderSsrc is written but not read back: the reader does not
// look at it.
struct FeedbackReport {
  uint32_t senderSsrc = 0;
  uint32_t mediaSsrc = 0;
  uint16_t highestSeqNr = 0;
  uint16_t ecnCeMarkedBytes = 0;
  // Bit i set: sequence number highestSeqNr - 1 - i (mod 2^16) arrived.
  uint64_t ackVector = 0;
  uint32_t timestamp = 0;
};

// Writes the kFeedbackPacketSize bytes of one report into buf.
void writeFeedbackPacket(const FeedbackReport& report, uint8_t* buf);

// Reads a received datagram. Only the length and the first byte, packet type and block type
// identify a report; the length fields, the sender's SSRC and the block-specific byte are not
// examined. Returns false, with report untouched, for anything else.
bool readFeedbackPacket(const uint8_t* buf, int size, FeedbackReport* report);
