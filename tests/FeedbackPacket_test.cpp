// The feedback packet as the receiver writes it, and the choice of the stream
// that each packet reports.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "BrensoRx.h"

namespace {

using Packet = std::array<unsigned char, kFeedbackPacketSize>;

TEST(FeedbackWriter, WorkedExampleByteForByte) {
  // Own SSRC 10; stream 1000's first packet has sequence number 1000 (so 999
  // counts as received: vector 1) and arrives at 123.456789 s.
  BrensoRx rx(10);
  rx.receive(123456789, 1000, 1200, 1000, false);
  Packet buf{};
  int size = 0;
  ASSERT_TRUE(rx.createFeedback(123457000, buf.data(), size));
  ASSERT_EQ(size, 32);
  const Packet want = {0x80, 0xCF, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0A, 0xFF, 0x00, 0x00,
                       0x04, 0x00, 0x00, 0x03, 0xE8, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0xE2, 0x40};
  EXPECT_EQ(buf, want);
}

TEST(FeedbackWriter, FieldsInNetworkByteOrder) {
  BrensoRx rx(0x01020304);
  rx.receive(1000, 0xA1B2C3D4, 0x0102, 0xBEEF, true);
  BrensoRx::Stream& st = rx.streams[0];
  st.ackVector = 0x8000000000000001ull;
  st.receiveTimestamp = 0xFEDCBA98;
  Packet buf{};
  int size = 0;
  ASSERT_TRUE(rx.createFeedback(2000, buf.data(), size));
  const Packet want = {0x80, 0xCF, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04,  // header, own SSRC
                       0xFF, 0x00, 0x00, 0x04,                          // block header
                       0xA1, 0xB2, 0xC3, 0xD4,                          // media SSRC
                       0xBE, 0xEF, 0x01, 0x02,                          // highest, CE bytes
                       0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // vector halves
                       0xFE, 0xDC, 0xBA, 0x98};                         // timestamp
  EXPECT_EQ(buf, want);
}

TEST(FeedbackWriter, NothingUnreportedWritesNothing) {
  BrensoRx rx(10);
  Packet buf;
  buf.fill(0xAA);
  int size = -7;
  EXPECT_FALSE(rx.createFeedback(1000, buf.data(), size));  // no stream at all
  EXPECT_EQ(size, -7);

  rx.receive(1000, 1, 100, 5, false);
  ASSERT_TRUE(rx.createFeedback(2000, buf.data(), size));
  buf.fill(0xAA);
  size = -7;
  EXPECT_FALSE(rx.createFeedback(3000, buf.data(), size));  // all reported
  EXPECT_EQ(size, -7);
  for (unsigned char b : buf) ASSERT_EQ(b, 0xAA);
  EXPECT_EQ(rx.getLastFeedbackT(), 2000u);
}

TEST(FeedbackWriter, ReportMarksTheStreamReported) {
  BrensoRx rx(10);
  for (uint16_t s = 1; s <= 20; ++s) rx.receive(1000, 5, 100, s, false);
  uint32_t ssrc = 0, ts = 0;
  uint16_t hi = 0, ce = 0;
  uint64_t vec = 0;
  ASSERT_TRUE(rx.getFeedback(7000, ssrc, ts, hi, vec, ce));
  EXPECT_EQ(ssrc, 5u);
  EXPECT_EQ(hi, 20);
  EXPECT_EQ(vec, (uint64_t{1} << 20) - 1);  // 0 .. 19
  const BrensoRx::Stream& st = rx.streams[0];
  EXPECT_EQ(st.highestSeqNrTx, 20);
  EXPECT_EQ(st.lastFeedbackT, 7000u);
  EXPECT_EQ(st.nRtpSinceLastRtcp, 0);
  EXPECT_EQ(rx.getLastFeedbackT(), 7000u);
  // The vector is not cleared by a report: the next one repeats it.
  rx.receive(8000, 5, 100, 21, false);
  ASSERT_TRUE(rx.getFeedback(9000, ssrc, ts, hi, vec, ce));
  EXPECT_EQ(vec, (uint64_t{1} << 21) - 1);
}

// Three streams in order of first arrival; a stream with news is a candidate,
// and the candidate that has waited longest (smallest lastFeedbackT) wins,
// ties going to the stream that arrived first.
struct ChoiceCase {
  const char* name;
  uint64_t lastFeedbackT[3];
  bool hasNews[3];
  int want;  // index of the stream reported, -1 for none
};

TEST(FeedbackWriter, ReportsTheLongestWaitingStreamWithNews) {
  const std::vector<ChoiceCase> cases = {
      {"none reported yet: the first", {0, 0, 0}, {true, true, true}, 0},
      {"first without news is skipped", {0, 0, 0}, {false, true, true}, 1},
      {"longest wait wins", {30, 10, 20}, {true, true, true}, 1},
      {"longest wait last", {30, 20, 10}, {true, true, true}, 2},
      {"tie goes to the earlier stream", {30, 10, 10}, {true, true, true}, 1},
      {"never-reported stream beats reported ones", {10, 20, 0}, {true, true, true}, 2},
      {"longest wait without news is passed over", {30, 10, 20}, {true, false, true}, 2},
      {"no news anywhere", {0, 0, 0}, {false, false, false}, -1},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoRx rx(10);
    for (uint32_t i = 0; i < 3; ++i) rx.receive(1000, 100 + i, 100, 1, false);
    for (int i = 0; i < 3; ++i) {
      rx.streams[i].lastFeedbackT = c.lastFeedbackT[i];
      rx.streams[i].nRtpSinceLastRtcp = c.hasNews[i] ? 1 : 0;
    }
    uint32_t ssrc = 0, ts = 0;
    uint16_t hi = 0, ce = 0;
    uint64_t vec = 0;
    const bool chosen = rx.getFeedback(5000, ssrc, ts, hi, vec, ce);
    if (c.want < 0) {
      EXPECT_FALSE(chosen);
      EXPECT_EQ(rx.getLastFeedbackT(), 0u);
      continue;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(ssrc, 100u + c.want);
    for (int i = 0; i < 3; ++i) {
      // Only the chosen stream's report state moves.
      EXPECT_EQ(rx.streams[i].lastFeedbackT, i == c.want ? 5000u : c.lastFeedbackT[i]);
    }
  }
}

TEST(FeedbackWriter, SuccessivePacketsCycleThroughStreamsWithNews) {
  BrensoRx rx(10);
  rx.receive(1000, 1, 100, 1, false);
  rx.receive(1001, 2, 100, 1, false);
  std::vector<uint32_t> reported;
  Packet buf{};
  int size = 0;
  uint64_t now = 2000;
  for (int round = 0; round < 4; ++round) {
    // Both streams keep sending, except stream 1, which stops after round 1.
    if (round < 2) rx.receive(now, 1, 100, static_cast<uint16_t>(2 + round), false);
    rx.receive(now, 2, 100, static_cast<uint16_t>(2 + round), false);
    for (int k = 0; k < 2; ++k) {
      now += 500;
      if (rx.createFeedback(now, buf.data(), size)) {
        reported.push_back((uint32_t{buf[12]} << 24) | (uint32_t{buf[13]} << 16) |
                           (uint32_t{buf[14]} << 8) | buf[15]);
      }
    }
  }
  EXPECT_EQ(reported, (std::vector<uint32_t>{1, 2, 1, 2, 2, 2}));
}

}  // namespace
