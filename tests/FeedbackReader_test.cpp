// The controller's feedback reader: what it accepts, what it drops, and a
// packet written by the receiver arriving field for field in the controller.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "BrensoRx.h"
#include "BrensoTx.h"
#include "RtpQueue.h"

namespace {

constexpr uint32_t kMediaSsrc = 0xA1B2C3D4;

// A well-formed report for kMediaSsrc, highest sequence number 0x1234.
std::array<unsigned char, 33> validReport() {
  BrensoRx rx(10);
  rx.receive(5000000, kMediaSsrc, 1200, 0x1234, false);
  std::array<unsigned char, 33> buf{};
  int size = 0;
  EXPECT_TRUE(rx.createFeedback(5000100, buf.data(), size));
  EXPECT_EQ(size, kFeedbackPacketSize);
  return buf;
}

struct ReaderCase {
  const char* name;
  int size;
  std::function<void(unsigned char*)> change;
  bool accepted;
};

TEST(FeedbackReader, AcceptsOnlyA32ByteReport) {
  const auto none = [](unsigned char*) {};
  const std::vector<ReaderCase> cases = {
      {"well-formed", 32, none, true},
      {"31 bytes", 31, none, false},
      {"33 bytes", 33, none, false},
      {"empty", 0, none, false},
      {"negative size", -1, none, false},
      {"first byte 0x81", 32, [](unsigned char* p) { p[0] = 0x81; }, false},
      {"packet type 206", 32, [](unsigned char* p) { p[1] = 206; }, false},
      {"block type 254", 32, [](unsigned char* p) { p[8] = 254; }, false},
      // Bytes that identify nothing are not looked at.
      {"RTCP length 7", 32, [](unsigned char* p) { p[3] = 7; }, true},
      {"other sender SSRC", 32, [](unsigned char* p) { std::memset(p + 4, 0x5A, 4); }, true},
      {"block-specific byte set", 32, [](unsigned char* p) { p[9] = 0xFF; }, true},
      {"block length 5", 32, [](unsigned char* p) { p[11] = 5; }, true},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto buf = validReport();
    c.change(buf.data());
    RtpQueue queue;
    BrensoTx tx;
    ASSERT_TRUE(tx.registerNewStream(&queue, kMediaSsrc, 1.0f, 256000, 1000000, 8192000));
    tx.incomingFeedback(6000000, buf.data(), c.size);
    // A dropped datagram leaves the controller untouched, not even initialised.
    EXPECT_EQ(tx.isInitialized, c.accepted);
    EXPECT_EQ(tx.getStream(kMediaSsrc)->hiSeqAck, c.accepted ? 0x1234 : 0);
  }
}

TEST(FeedbackReader, RoundTripCarriesEveryField) {
  // Sender: packets 0x1200 .. 0x1240 of one stream, sent 100 us apart, all well
  // within the reordering allowance of the newest one.
  constexpr uint16_t kFirst = 0x1200;
  constexpr uint16_t kHighest = 0x1240;
  RtpQueue queue;
  BrensoTx tx;
  ASSERT_TRUE(tx.registerNewStream(&queue, kMediaSsrc, 1.0f, 256000, 1000000, 8192000));
  for (uint16_t s = kFirst; s <= kHighest; ++s) {
    tx.addTransmitted(1000000 + 100 * uint64_t(s - kFirst), kMediaSsrc, 1000, s);
  }

  // Receiver: the newest packet arrives at a time whose millisecond count fills
  // all 32 bits, CE-marked, after one earlier CE-marked packet: 0x0102 bytes.
  const uint32_t kRxTimestamp = 0xFEDCBA98;
  BrensoRx rx(10);
  rx.receive(1000, kMediaSsrc, 0x0002, kHighest - 1, true);
  rx.receive(uint64_t{kRxTimestamp} * 1000 + 999, kMediaSsrc, 0x0100, kHighest, true);
  // Bits 0 and 63: the two halves of the vector each carry one bit.
  rx.streams[0].ackVector = 0x8000000000000001ull;

  unsigned char buf[kFeedbackPacketSize];
  int size = 0;
  ASSERT_TRUE(rx.createFeedback(2000000, buf, size));
  tx.incomingFeedback(2000000, buf, size);

  const BrensoTx::Stream* st = tx.getStream(kMediaSsrc);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->hiSeqAck, kHighest);
  EXPECT_EQ(st->lastEcnCeMarkedBytes, 0x0102);
  const BrensoTx::Transmitted* tp = st->txPackets;
  const auto slot = [](int seq) { return seq % kMaxTxPackets; };
  EXPECT_TRUE(tp[slot(kHighest)].isAcked);
  EXPECT_TRUE(tp[slot(kHighest - 1)].isAcked);   // bit 0
  EXPECT_TRUE(tp[slot(kHighest - 64)].isAcked);  // bit 63
  EXPECT_FALSE(tp[slot(kHighest - 2)].isAcked);
  EXPECT_FALSE(tp[slot(kHighest - 32)].isAcked);
  EXPECT_FALSE(tp[slot(kHighest - 33)].isAcked);
  EXPECT_FALSE(tp[slot(kHighest - 63)].isAcked);
  // The one-way delay is the receiver's timestamp minus the send timestamp.
  EXPECT_EQ(tx.ackedOwd, kRxTimestamp - tp[slot(kHighest)].timestamp);
}

}  // namespace
