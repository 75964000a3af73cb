// Receiver-side stream tracking: sequence-number unwrap, acknowledgement
// vector, CE byte count, received-rate estimate and feedback interval.

#include "BrensoRx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A pattern whose shifted copies are easy to tell apart.
constexpr uint64_t kPattern = 0x00000000000000A5ull;

struct ReceiveCase {
  const char* name;
  bool fresh;  // no packet seen yet: highest and vector below are ignored
  uint16_t highest;
  uint64_t vector;
  uint16_t seqNr;
  uint16_t wantHighest;
  uint64_t wantVector;
};

TEST(BrensoRxStream, ReceiveUpdatesHighestAndVector) {
  const std::vector<ReceiveCase> cases = {
      // The first packet counts as one ahead of a virtual predecessor, whose
      // bit 0 is then set although it never arrived.
      {"first packet 1000", true, 0, 0, 1000, 1000, 1},
      {"first packet 0 (predecessor 65535)", true, 0, 0, 0, 0, 1},
      {"first packet 65535", true, 0, 0, 65535, 65535, 1},
      {"next in order", false, 100, kPattern, 101, 101, (kPattern << 1) | 1},
      {"wrap 65535 to 0", false, 65535, kPattern, 0, 0, (kPattern << 1) | 1},
      {"wrap 65535 to 1 (one missing)", false, 65535, kPattern, 1, 1, (kPattern << 2) | 2},
      {"ahead by 63 keeps the old highest in bit 62", false, 100, kPattern, 163, 163,
       (kPattern << 63) | (uint64_t{1} << 62)},
      {"ahead by 64 clears the vector", false, 100, kPattern, 164, 164, 0},
      {"ahead by 1000 clears the vector", false, 100, kPattern, 1100, 1100, 0},
      {"repeat of the highest", false, 100, kPattern, 100, 100, kPattern},
      {"older by 1 sets bit 0", false, 100, 0, 99, 100, 1},
      {"older by 63 sets bit 62", false, 100, 0, 37, 100, uint64_t{1} << 62},
      {"older by 64 is out of reach", false, 100, kPattern, 36, 100, kPattern},
      {"older across the wrap (65534 below 5)", false, 5, 0, 65534, 5, uint64_t{1} << 6},
      // Wrap window: more than 16384 apart means the other side of the wrap.
      {"16385 below counts as newer by 49151", false, 20000, kPattern, 3615, 3615, 0},
      {"20000 to 3000 counts as newer by 48536", false, 20000, kPattern, 3000, 3000, 0},
      {"exactly 16384 below stays older", false, 20000, kPattern, 3616, 20000, kPattern},
      {"16385 above counts as older by 49151", false, 100, kPattern, 16485, 100, kPattern},
      {"100 to 20000 counts as older by 45636", false, 100, kPattern, 20000, 100, kPattern},
      {"exactly 16384 above stays newer", false, 100, kPattern, 16484, 16484, 0},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoRx::Stream st(7);
    if (!c.fresh) {
      st.firstReceived = true;
      st.highestSeqNr = c.highest;
      st.ackVector = c.vector;
    }
    st.receive(5000999, 1200, c.seqNr, false);
    EXPECT_EQ(st.highestSeqNr, c.wantHighest);
    EXPECT_EQ(st.ackVector, c.wantVector);
    // Every packet, older and repeated ones too, counts and moves the arrival time.
    EXPECT_EQ(st.nRtpSinceLastRtcp, 1);
    EXPECT_EQ(st.receiveTimestamp, 5000u);
    EXPECT_TRUE(st.firstReceived);
  }
}

TEST(BrensoRxStream, SequenceOfPacketsBuildsTheVector) {
  // 10, 11, 13 arrive, then 12 late and 11 again: all of 9..12 are marked
  // (9 as the virtual predecessor of the first packet).
  BrensoRx::Stream st(7);
  for (uint16_t s : {10, 11, 13, 12, 11}) st.receive(1000, 100, s, false);
  EXPECT_EQ(st.highestSeqNr, 13);
  EXPECT_EQ(st.ackVector, 0xFull);
  EXPECT_EQ(st.nRtpSinceLastRtcp, 5);
}

TEST(BrensoRxStream, ReceiveTimestampIsMillisecondsModulo32Bits) {
  BrensoRx::Stream st(7);
  st.receive((uint64_t{1} << 32) * 1000 + 5999, 100, 1, false);
  EXPECT_EQ(st.receiveTimestamp, 5u);
  // An older packet still moves the arrival time, also backwards in value.
  st.receive(3000, 100, 0, false);
  EXPECT_EQ(st.receiveTimestamp, 3u);
}

TEST(BrensoRxStream, CeByteCountWrapsAt16Bits) {
  BrensoRx::Stream st(7);
  for (int i = 0; i < 55; ++i) st.receive(1000, 1200, static_cast<uint16_t>(i), true);
  // 55 x 1200 = 66000 = 65536 + 464.
  EXPECT_EQ(st.ecnCeMarkedBytes, 464);
  st.receive(1000, 1200, 55, false);
  EXPECT_EQ(st.ecnCeMarkedBytes, 464);
  // A marked repeat is counted again: repeats are not detected.
  st.receive(1000, 36, 55, true);
  EXPECT_EQ(st.ecnCeMarkedBytes, 500);
}

TEST(BrensoRxStream, FlushAckUsesThePlainSignedDifference) {
  struct Case {
    const char* name;
    uint16_t tx;
    uint16_t highest;
    bool want;
  };
  const std::vector<Case> cases = {
      {"advance 16", 100, 116, false},
      {"advance 17", 100, 117, true},
      {"no advance", 100, 100, false},
      {"behind", 117, 100, false},
      {"across the wrap the difference is negative", 65530, 10, false},
      {"far ahead without wrap", 0, 65535, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoRx::Stream st(7);
    st.highestSeqNrTx = c.tx;
    st.highestSeqNr = c.highest;
    EXPECT_EQ(st.checkIfFlushAck(), c.want);
  }
}

// A camera that restarts, or whose packets did not reach the sender for a while, comes back
// with numbers far from the highest. A run of them in order is followed; a late packet is not.
TEST(BrensoRxStream, RunOfNumbersFarBehindRestartsTheNumbering) {
  struct Case {
    const char* name;
    uint16_t first;  // of the run, after a highest of 20000 with kPattern
    int count;
    int stride;  // between the run's numbers
    uint16_t wantHighest;
    uint64_t wantVector;
  };
  const std::vector<Case> cases = {
      {"16 in order 16744 ahead (older by 48792)", 36744, 16, 1, 36759, 0x7FFF},
      {"16 in order 5536 behind", 14464, 16, 1, 14479, 0x7FFF},
      {"16 in order, the last 1024 behind", 18961, 16, 1, 18976, 0x7FFF},
      {"15 in order are not yet a run", 36744, 15, 1, 20000, kPattern},
      {"16 in order, the last 1023 behind, are left to catch up", 18962, 16, 1, 20000, kPattern},
      {"16 late ones with gaps are no run", 36744, 16, 2, 20000, kPattern},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoRx::Stream st(7);
    st.firstReceived = true;
    st.highestSeqNr = 20000;
    st.ackVector = kPattern;
    for (int i = 0; i < c.count; i++) {
      st.receive(1000, 1200, static_cast<uint16_t>(c.first + i * c.stride), false);
    }
    EXPECT_EQ(st.highestSeqNr, c.wantHighest);
    EXPECT_EQ(st.ackVector, c.wantVector);
  }
  // A packet in order between the far ones breaks the run.
  BrensoRx::Stream st(7);
  st.firstReceived = true;
  st.highestSeqNr = 20000;
  for (int i = 0; i < 16; i++) {
    st.receive(1000, 1200, static_cast<uint16_t>(36744 + i), false);
    if (i == 7) st.receive(1000, 1200, 20001, false);
  }
  EXPECT_EQ(st.highestSeqNr, 20001);
  // After the restart the new numbers run on as usual.
  for (int i = 0; i < 16; i++) st.receive(1000, 1200, static_cast<uint16_t>(36744 + i), false);
  st.receive(1000, 1200, 36760, false);
  EXPECT_EQ(st.highestSeqNr, 36760);
  EXPECT_EQ(st.ackVector, 0xFFFFu);
}

TEST(BrensoRx, EmptyGeneratorHasNothingToReport) {
  BrensoRx rx(10);
  EXPECT_FALSE(rx.isFeedback());
  EXPECT_FALSE(rx.checkIfFlushAck());
  EXPECT_EQ(rx.getIx(1), -1);
  EXPECT_EQ(rx.getRtcpFbInterval(), 20000u);
  EXPECT_EQ(rx.getLastFeedbackT(), 0u);
  EXPECT_EQ(rx.averageReceivedRate, 100000.0f);
}

TEST(BrensoRx, StreamsKeepOrderOfFirstArrival) {
  BrensoRx rx(10);
  rx.receive(1000, 300, 100, 1, false);
  rx.receive(1001, 100, 100, 1, false);
  rx.receive(1002, 300, 100, 2, false);
  rx.receive(1003, 200, 100, 1, false);
  EXPECT_EQ(rx.getIx(300), 0);
  EXPECT_EQ(rx.getIx(100), 1);
  EXPECT_EQ(rx.getIx(200), 2);
  EXPECT_EQ(rx.getIx(400), -1);
  ASSERT_EQ(rx.streams.size(), 3u);
  EXPECT_EQ(rx.streams[0].ssrc, 300u);
  EXPECT_EQ(rx.streams[0].nRtpSinceLastRtcp, 2);
  EXPECT_EQ(rx.streams[0].highestSeqNr, 2);
  EXPECT_EQ(rx.streams[1].ssrc, 100u);
  EXPECT_EQ(rx.streams[2].ssrc, 200u);
  EXPECT_EQ(rx.nextIx, 3);
}

TEST(BrensoRx, GeneratorLevelTestsAskEveryStream) {
  BrensoRx rx(10);
  rx.receive(1000, 1, 100, 50, false);
  rx.receive(1000, 2, 100, 50, false);
  EXPECT_TRUE(rx.isFeedback());
  // Report both streams; then neither has news or an advance.
  uint32_t ssrc, ts;
  uint16_t hi, ce;
  uint64_t vec;
  ASSERT_TRUE(rx.getFeedback(1500, ssrc, ts, hi, vec, ce));
  ASSERT_TRUE(rx.getFeedback(1500, ssrc, ts, hi, vec, ce));
  EXPECT_FALSE(rx.isFeedback());
  EXPECT_FALSE(rx.checkIfFlushAck());
  // Only the second stream has news and an advance of 17.
  for (int i = 1; i <= 17; ++i) rx.receive(2000, 2, 100, static_cast<uint16_t>(50 + i), false);
  EXPECT_TRUE(rx.isFeedback());
  EXPECT_TRUE(rx.checkIfFlushAck());
  EXPECT_FALSE(rx.streams[0].checkIfFlushAck());
}

// Received-rate estimate and feedback interval. Every stream sends an empty
// first packet at kT0, then one packet of `bytes` arrives `elapsed_us` later
// and triggers the update: the measured rate is bytes x 8 / elapsed.
struct IntervalCase {
  const char* name;
  int nStreams;
  int bytes;
  uint64_t elapsed_us;
  bool triggerIsNewStream;  // the packet that triggers the update opens a new stream
  uint64_t wantInterval_us;
};

TEST(BrensoRx, FeedbackIntervalFollowsTheReceivedRate) {
  constexpr uint64_t kT0 = 1000000;
  const std::vector<IntervalCase> cases = {
      // 1 Mbit/s: 2 % of it at 560 bits per packet is 35.7 packets/s, one per 28 ms.
      {"1 Mbit/s, one stream", 1, 25000, 200000, false, 28000},
      {"1 Mbit/s, six streams share the packets", 6, 25000, 200000, false, 4666},
      // 14 Mbit/s and more: capped at 500 packets/s per stream.
      {"14 Mbit/s, one stream", 1, 350000, 200000, false, 2000},
      {"100 Mbit/s, one stream", 1, 2500000, 200000, false, 2000},
      {"100 Mbit/s, six streams", 6, 2500000, 200000, false, 333},
      // Idle: the start estimate decays to 95000 bit/s, below the floor of
      // 10 packets/s (reached at 280 kbit/s).
      {"idle, one stream", 1, 0, 200000, false, 100000},
      {"idle, six streams", 6, 0, 200000, false, 16666},
      {"280 kbit/s, one stream", 1, 7000, 200000, false, 100000},
      // A stream that is new in the updating call is counted only afterwards.
      {"new stream triggers the update", 1, 25000, 200000, true, 28000},
  };
  for (const IntervalCase& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoRx rx(10);
    for (int i = 0; i < c.nStreams; ++i) rx.receive(kT0, 100 + i, 0, 1, false);
    const uint32_t trigger = c.triggerIsNewStream ? 99 : 100;
    rx.receive(kT0 + c.elapsed_us, trigger, c.bytes, 2, false);
    EXPECT_EQ(rx.getRtcpFbInterval(), c.wantInterval_us);
    EXPECT_EQ(rx.lastRateComputeT, kT0 + c.elapsed_us);
    EXPECT_EQ(rx.bytesReceived, 0);
  }
}

TEST(BrensoRx, RateUpdateNeedsMoreThan100ms) {
  BrensoRx rx(10);
  rx.receive(1000000, 1, 500, 1, false);
  rx.receive(1100000, 1, 500, 2, false);  // exactly 100 ms: no update
  EXPECT_EQ(rx.lastRateComputeT, 1000000u);
  EXPECT_EQ(rx.bytesReceived, 1000);
  EXPECT_EQ(rx.getRtcpFbInterval(), 20000u);
  EXPECT_EQ(rx.averageReceivedRate, 100000.0f);
  rx.receive(1100001, 1, 500, 3, false);  // 100.001 ms: update
  EXPECT_EQ(rx.lastRateComputeT, 1100001u);
  EXPECT_EQ(rx.bytesReceived, 0);
  EXPECT_EQ(rx.getRtcpFbInterval(), 100000u);
}

TEST(BrensoRx, RateEstimateHoldsPeaksAndDecays) {
  BrensoRx rx(10);
  rx.receive(1000000, 1, 0, 1, false);
  rx.receive(1200000, 1, 25000, 2, false);  // 1 Mbit/s
  EXPECT_EQ(rx.averageReceivedRate, 1000000.0f);
  rx.receive(1400000, 1, 12500, 3, false);  // 0.5 Mbit/s: decays by 5 % only
  EXPECT_EQ(rx.averageReceivedRate, 0.95f * 1000000.0f);
  rx.receive(1600000, 1, 50000, 4, false);  // 2 Mbit/s: followed at once
  EXPECT_EQ(rx.averageReceivedRate, 2000000.0f);
}

// Datagrams with the sender's address can come from anyone on the path. A
// flood of stray SSRCs, alongside the sender's two listed streams, one packet
// of each every 2 ms at 1 Mbit/s, while the feedback thread asks every 0.5 ms.
TEST(BrensoRx, StraySsrcFloodLeavesTheListedStreamsAlone) {
  constexpr uint64_t kT0 = 1000000;
  constexpr uint32_t kListed[] = {0x1111, 0x2222};
  BrensoRx rx(10);
  rx.setSenderSsrcs(kListed, 2);
  uint32_t stray = 0x50000000;
  uint64_t longestWait[2] = {};
  uint64_t lastReport[2] = {kT0, kT0};
  uint16_t seq = 0;
  auto run = [&](uint64_t from, uint64_t to, int straysPerStep) {
    for (uint64_t t = from; t < to; t += 500) {
      if ((t - kT0) % 2000 == 0) {
        seq++;
        for (uint32_t s : kListed) rx.receive(t, s, 125, seq, false);
      }
      for (int k = 0; k < straysPerStep; k++) rx.receive(t, stray++, 60, 1, false);
      ASSERT_LE(rx.streams.size(), 2u + kMaxUnlistedStreams);
      uint32_t media = 0, ts = 0;
      uint16_t hi = 0, ce = 0;
      uint64_t vec = 0;
      if (!rx.getFeedback(t, media, ts, hi, vec, ce)) continue;
      for (int i = 0; i < 2; i++) {
        if (media != kListed[i]) continue;
        longestWait[i] = std::max(longestWait[i], t - lastReport[i]);
        lastReport[i] = t;
        EXPECT_EQ(hi, seq);
        // Nothing of the listed streams was lost or forgotten.
        EXPECT_EQ(vec, seq >= 64 ? ~0ull : (uint64_t{1} << seq) - 1);
      }
    }
  };
  run(kT0, kT0 + 1000000, 0);
  const uint64_t intervalBefore = rx.getRtcpFbInterval();
  longestWait[0] = longestWait[1] = 0;
  run(kT0 + 1000000, kT0 + 2000000, 5);  // 10000 strays per second for 1 s
  // Each listed stream with news is reported before any stray: its report
  // waits for the other listed stream at most.
  EXPECT_LE(longestWait[0], 2000u);
  EXPECT_LE(longestWait[1], 2000u);
  EXPECT_EQ(rx.getIx(kListed[0]), 0);
  EXPECT_EQ(rx.getIx(kListed[1]), 1);
  // Two seconds after the flood the strays are gone, and with them their
  // share of the interval; once the peak-holding rate estimate has come down
  // from the flood's bytes, the interval is what it was.
  run(kT0 + 2000000, kT0 + 4200000, 0);
  EXPECT_EQ(rx.streams.size(), 2u);
  run(kT0 + 4200000, kT0 + 7000000, 0);
  EXPECT_EQ(rx.getRtcpFbInterval(), intervalBefore);
}

TEST(BrensoRx, RecordsOfStraySsrcsAreBoundedAndExpire) {
  constexpr uint64_t kT0 = 1000000;
  constexpr uint32_t kListed = 0x1111;
  constexpr uint32_t kOther = 0x7777;
  // Record of kOther made at kT0; a packet of kListed `later` after it runs a
  // rate update, which drops strays not seen for more than 2 s.
  struct Case {
    const char* name;
    bool otherListed;
    int64_t later_us;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"stray seen 2 s ago", false, 2000000, true},
      {"stray seen 2 s and 1 us ago", false, 2000001, false},
      {"listed stream silent for a minute", true, 60000000, true},
      {"stray, the clock went back", false, -500000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoRx rx(10);
    const uint32_t listed[] = {kListed, kOther};
    rx.setSenderSsrcs(listed, c.otherListed ? 2 : 1);
    rx.receive(kT0 - 200000, kListed, 100, 1, false);
    rx.receive(kT0, kOther, 100, 1, false);
    rx.receive(uint64_t(int64_t(kT0) + c.later_us), kListed, 100, 2, false);
    EXPECT_EQ(rx.getIx(kOther) >= 0, c.kept);
    EXPECT_EQ(rx.getIx(kListed), 0);
  }
  // Strays beyond the limit push out the one seen longest ago; a listed SSRC
  // always gets its record.
  BrensoRx rx(10);
  rx.setSenderSsrcs(&kListed, 1);
  for (uint32_t s = 0; s < kMaxUnlistedStreams + 3; s++)
    rx.receive(kT0 + s, 100 + s, 100, 1, false);
  EXPECT_EQ(rx.streams.size(), size_t(kMaxUnlistedStreams));
  EXPECT_EQ(rx.getIx(100), -1);
  EXPECT_EQ(rx.getIx(102), -1);
  EXPECT_EQ(rx.getIx(103), 3);
  rx.receive(kT0 + 100, kListed, 100, 1, false);
  EXPECT_EQ(rx.streams.size(), size_t(kMaxUnlistedStreams) + 1);
  EXPECT_EQ(rx.getIx(kListed), kMaxUnlistedStreams + 3);
}

}  // namespace
