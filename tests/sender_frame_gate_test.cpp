#include <gtest/gtest.h>

#include <vector>

#include "sender/frame_gate.h"

namespace {

// An RTP packet of `size` bytes with timestamp ts whose payload starts with `nal`.
std::vector<unsigned char> rtp(uint32_t ts, std::vector<unsigned char> nal, int size = 1000,
                               int csrcs = 0) {
  std::vector<unsigned char> p(static_cast<size_t>(size), 0);
  p[0] = static_cast<unsigned char>(0x80 | csrcs);
  p[1] = 98;
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<unsigned char>(ts >> (24 - 8 * i));
  const size_t h = 12 + 4 * static_cast<size_t>(csrcs);
  for (size_t i = 0; i < nal.size() && h + i < p.size(); ++i) p[h + i] = nal[i];
  return p;
}

struct KeyCase {
  const char* name;
  std::vector<unsigned char> packet;
  bool key;
};

TEST(FrameGate, KeyFramePacketsByTheirNalUnit) {
  const KeyCase cases[] = {
      {"IDR slice", rtp(1, {0x65}), true},
      {"non-IDR slice", rtp(1, {0x41}), false},
      {"SPS before an IDR", rtp(1, {0x67}), true},
      {"FU-A start of an IDR", rtp(1, {0x7C, 0x85}), true},
      {"FU-A middle of a non-IDR", rtp(1, {0x7C, 0x01}), false},
      {"STAP-A with an SPS first", rtp(1, {0x78, 0x00, 0x0A, 0x67}), true},
      {"one CSRC moves the payload", rtp(1, {0x65}, 1000, 1), true},
      {"no payload", rtp(1, {}, 12), false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isKeyFramePacket(c.packet.data(), static_cast<int>(c.packet.size())), c.key);
  }
}

struct EstimateCase {
  const char* name;
  FrameGateView view;
  bool mayStart;
};

TEST(FrameGate, AFrameStartsOnlyWhenItCanArriveByTheDeadline) {
  // age 0.1 + half of (0.12 - 0.02) + 0.02 queue + 10000 bytes at 1 Mbit/s (0.08) = 0.25 s.
  FrameGateView base;
  base.age_s = 0.1f;
  base.frameBytes = 10000;
  base.rate_bps = 1e6f;
  base.sRtt_s = 0.12f;
  base.queueDelay_s = 0.02f;
  base.inFlight = true;
  base.sinceSend_s = 0.01f;
  EXPECT_NEAR(frameArrivalEstimate(base), 0.25f, 1e-6f);
  FrameGateView bigger = base, ahead = base, idle = base, noRate = base, stalled = base;
  bigger.frameBytes = 17000;  // 0.306 s
  ahead.aheadBytes = 7000;    // the other streams' share goes first: 0.306 s
  idle.frameBytes = 17000;
  idle.inFlight = false;  // nothing in flight: the queue figure is stale, 0.286 s
  noRate.frameBytes = 100000;
  noRate.rate_bps = 0;  // nothing to judge by yet
  stalled.frameBytes = 100000;
  stalled.sinceSend_s = 0.25f;  // the stream has not sent for longer than the stall limit
  const EstimateCase cases[] = {
      {"in time", base, true},       {"a bigger frame is late", bigger, false},
      {"bytes ahead", ahead, false}, {"no queue while idle", idle, true},
      {"no rate yet", noRate, true}, {"stalled stream goes", stalled, true},
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frameMayStart(c.view, 0.3f), c.mayStart);
  }
}

// One stream's queue and controller: frames of two 1000-byte packets, 33 ms apart, each an
// FU-A fragment pair; the controller acknowledges 1 Mbit/s with a 100 ms round trip.
struct GateFixture : ::testing::Test {
  RtpQueue q;
  BrensoTx tx;
  FrameGateState st;
  SenderLevers levers;
  void SetUp() override {
    tx.registerNewStream(&q, 7, 1.0f, 256000, 1e6f, 8e6f);
    tx.rateAcked = 1e6f;
    tx.sRtt = 0.1f;
    tx.bytesInFlight = 1000;
    levers.frameDeadline = 0.3f;
  }
  void pushFrame(uint32_t ts, bool key, float t) {
    const unsigned char type = key ? 5 : 1;
    auto a = rtp(ts, {0x7C, static_cast<unsigned char>(0x80 | type)});
    auto b = rtp(ts, {0x7C, static_cast<unsigned char>(0x40 | type)});
    q.push(a.data(), 1000, 0, t);
    q.push(b.data(), 1000, 0, t);
  }
  int gate(float now, bool& ask) {
    return frameGateBeforeSend(q, st, levers, tx, 7, static_cast<uint64_t>(now * 1e6f), now, ask);
  }
};

TEST_F(GateFixture, ALateFrameIsDroppedWholeAndOnlyUntilTheNextThatFits) {
  pushFrame(1, true, 0.0f);   // 0.26 s old at 0.26: late (0.26 + 0.05 + 0.016)
  pushFrame(2, false, 0.2f);  // 0.06 s old: fits
  bool ask = true;
  EXPECT_EQ(gate(0.26f, ask), 2);
  EXPECT_FALSE(ask);
  EXPECT_EQ(q.sizeOfQueue(), 2);
  // A frame whose first packet left is finished, however late it gets.
  unsigned char out[kRtpQueueItemBytes];
  int size = 0;
  uint16_t seq = 0;
  ASSERT_TRUE(q.pop(out, size, seq));
  frameGateSent(st, out, 260000);
  // The frame that went is logged with its own deadline, its capture at 0.2 s + 0.3 s, by which
  // -repair judges whether it arrived in time.
  ASSERT_EQ(st.sent.count, 1);
  EXPECT_NEAR(static_cast<double>(st.sent.frames[st.sent.head].deadline_us), 500000.0, 1.0);
  EXPECT_EQ(gate(0.9f, ask), 0);
  EXPECT_EQ(q.sizeOfQueue(), 1);
}

// The acknowledged rate lags the targets after a rise: at 100 kbit/s a 2000-byte frame takes
// 0.16 s and is late; with -gaterate the streams' targets send it, when they are higher.
TEST_F(GateFixture, TheTargetsSpeedTheEstimateWhenTheAcknowledgedRateLags) {
  const struct {
    const char* name;
    bool gateRate;
    float target_bps;
    int dropped;
  } cases[] = {
      {"acknowledged rate alone", false, 1e6f, 2},
      {"targets above it", true, 1e6f, 0},
      {"targets below it", true, 50000.0f, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtpQueue queue;
    FrameGateState state;
    BrensoTx ctl;
    ctl.registerNewStream(&queue, 7, 1.0f, 256000, 1e6f, 8e6f);
    ctl.rateAcked = 100000.0f;
    ctl.sRtt = 0.1f;
    ctl.bytesInFlight = 1000;
    ctl.streams[0]->targetBitrate = c.target_bps;
    levers.gateRate = c.gateRate;
    auto a = rtp(1, {0x7C, 0x81}), b = rtp(1, {0x7C, 0x41});
    queue.push(a.data(), 1000, 0, 0.0f);
    queue.push(b.data(), 1000, 0, 0.0f);
    bool ask = false;
    EXPECT_EQ(frameGateBeforeSend(queue, state, levers, ctl, 7, 100000, 0.1f, ask), c.dropped);
  }
}

TEST_F(GateFixture, DroppingUntilAKeyFrameAsksForOneOnce) {
  levers.dropUntilKey = true;
  levers.keyRequest = true;
  pushFrame(1, false, 0.0f);   // late
  pushFrame(2, false, 0.25f);  // would fit, but depends on the dropped one
  bool ask = false;
  EXPECT_EQ(gate(0.26f, ask), 4);
  EXPECT_TRUE(ask);
  pushFrame(3, false, 0.3f);
  EXPECT_EQ(gate(0.31f, ask), 2);
  EXPECT_FALSE(ask);  // asked already
  pushFrame(4, true, 0.4f);
  pushFrame(5, false, 0.43f);
  EXPECT_EQ(gate(0.41f, ask), 0);  // the key frame ends the wait
  EXPECT_EQ(q.sizeOfQueue(), 4);
  EXPECT_EQ(st.framesDropped, 3u);  // whole frames, not their packets
}

TEST_F(GateFixture, AfterTheQueueClearWindowTheNextFrameIsToBeAKeyFrame) {
  levers.dropUntilKey = true;
  levers.keyRequest = true;
  tx.bytesInFlight = 0;  // every frame would fit
  tx.sRtt_us = 100000;
  tx.rtpQueueClearT_us = 1000000;  // the window: 1.0 to 1.2 s
  bool ask = false;
  pushFrame(1, false, 0.5f);  // before the window: goes as it is
  EXPECT_EQ(gate(0.5f, ask), 0);
  q.clear();
  pushFrame(2, false, 1.1f);  // within it (the controller drops media then anyway)
  EXPECT_EQ(gate(1.1f, ask), 0);
  EXPECT_FALSE(ask);
  q.clear();
  pushFrame(3, false, 1.2f);  // the first after it: no key frame, so dropped, and one asked for
  EXPECT_EQ(gate(1.2f, ask), 2);
  EXPECT_TRUE(ask);
  pushFrame(4, true, 1.23f);
  EXPECT_EQ(gate(1.23f, ask), 0);
  EXPECT_FALSE(ask);
  q.clear();
  pushFrame(5, false, 1.26f);  // after the key frame: goes
  EXPECT_EQ(gate(1.26f, ask), 0);
  EXPECT_FALSE(ask);
  // Each setting alone does its own part after the window: -keyrequest asks for a key frame and
  // lets the frame go, -dropuntilkey drops it and asks for nothing.
  struct Alone {
    const char* name;
    bool dropUntilKey, keyRequest;
    int dropped;
    bool asked;
  };
  const Alone alone[] = {{"-keyrequest alone", false, true, 0, true},
                         {"-dropuntilkey alone", true, false, 2, false}};
  for (const Alone& a : alone) {
    SCOPED_TRACE(a.name);
    levers.dropUntilKey = a.dropUntilKey;
    levers.keyRequest = a.keyRequest;
    st = FrameGateState();
    q.clear();
    pushFrame(7, false, 1.2f);
    EXPECT_EQ(gate(1.2f, ask), a.dropped);
    EXPECT_EQ(ask, a.asked);
  }
  // Without either setting the gate leaves such frames alone.
  levers.dropUntilKey = levers.keyRequest = false;
  st = FrameGateState();
  q.clear();
  pushFrame(6, false, 1.3f);
  EXPECT_EQ(gate(1.3f, ask), 0);
  EXPECT_FALSE(ask);
}

TEST_F(GateFixture, TheWaitForAKeyFrameEndsAfterASecond) {
  levers.dropUntilKey = true;
  pushFrame(1, false, 0.0f);  // late: the wait starts at 0.26 s
  bool ask = false;
  EXPECT_EQ(gate(0.26f, ask), 2);
  pushFrame(2, false, 1.2f);
  EXPECT_EQ(gate(1.25f, ask), 2);  // still waiting
  pushFrame(3, false, 1.27f);
  EXPECT_EQ(gate(1.28f, ask), 0);  // more than a second without a key frame: sent as it is
}

}  // namespace
