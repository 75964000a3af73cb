#include "sim_metrics.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(MetricsTest, PercentileIsNearestRank) {
  std::vector<double> v;
  for (int i = 1; i <= 100; ++i) v.push_back(101 - i);
  EXPECT_EQ(percentile(v, 50), 50);
  EXPECT_EQ(percentile(v, 95), 95);
  EXPECT_EQ(percentile(v, 100), 100);
  EXPECT_EQ(percentile(v, 0), 1);
  EXPECT_EQ(percentile({}, 95), 0);
  EXPECT_EQ(percentile({7}, 95), 7);
}

// A hand-made run: two streams at 2:1 priority on a 1 Mbit/s link, 10 s.
RunData twoStreams(double shareOfFirst) {
  RunData d;
  d.duration_us = 10000000;
  std::string err;
  d.capacity[0].setSteps({{0, 1e6}}, err);
  d.linkUsed[0] = true;
  d.flows.resize(1);
  d.streams.resize(2);
  d.streams[0].priority = 1.0;
  d.streams[1].priority = 0.5;
  d.streams[0].start_us = d.streams[1].start_us = 0;
  // 100 packets of 1000 bytes per second in all, each with 10 ms of queueing.
  for (uint64_t t = 0; t < d.duration_us; t += 10000) {
    MediaRecord m;
    m.stream = (t / 10000) % 100 < shareOfFirst * 100 ? 0 : 1;
    m.size = 972;
    m.gen_us = t;
    m.send_us = t;
    m.depart_us = t + 10000;
    m.arrive_us = t + 60000;
    m.fate = MediaRecord::kDelivered;
    d.media.push_back(m);
  }
  // 3 % of the packets lost in the network, and 10 never sent.
  for (size_t i = 0; i < d.media.size(); i += 33) d.media[i].fate = MediaRecord::kQueueDrop;
  for (int i = 0; i < 10; ++i) {
    MediaRecord m;
    m.fate = MediaRecord::kNotSent;
    d.media.push_back(m);
  }
  d.departedBytes[0].assign(d.duration_us / kBin_us + 1, 0);
  for (const MediaRecord& m : d.media)
    if (m.fate == MediaRecord::kDelivered) d.departedBytes[0][m.depart_us / kBin_us] += 1000;
  return d;
}

TEST(MetricsTest, SummaryOfAKnownRun) {
  RunData d = twoStreams(2.0 / 3);
  Summary s = computeSummary(d);
  // 1000 wire bytes every 10 ms is 800 kbit/s of 1 Mbit/s, less the lost ones.
  EXPECT_NEAR(s.utilisation, 0.8 * (1 - 1.0 / 33), 0.01);
  EXPECT_DOUBLE_EQ(s.qdelay_p50_ms, 10);
  EXPECT_DOUBLE_EQ(s.qdelay_p95_ms, 10);
  EXPECT_DOUBLE_EQ(s.owd_p95_ms, 60);
  EXPECT_NEAR(s.loss, 1.0 / 33, 0.002);
  EXPECT_NEAR(s.discard, 10.0 / 1010, 1e-9);
  // Goodput split 2:1 as the priorities ask: Jain's index of goodput/priority is 1.
  EXPECT_NEAR(s.fairness, 1.0, 0.01);
  ASSERT_EQ(s.streams.size(), 2u);
  EXPECT_NEAR(s.streams[0].share, 2.0 / 3, 0.02);
  EXPECT_NEAR(s.streams[0].priorityShare, 2.0 / 3, 1e-9);
  // Constant rate from the start: converged in the first window.
  ASSERT_EQ(s.convergence_s.size(), 1u);
  EXPECT_DOUBLE_EQ(s.convergence_s[0], 0);

  // An equal split against 2:1 priorities is unfair: x = (0.5/1, 0.5/0.5).
  Summary e = computeSummary(twoStreams(0.5));
  EXPECT_NEAR(e.fairness, (1.5 * 1.5) / (2 * (0.25 + 1)), 0.01);
}

TEST(MetricsTest, ConvergenceNeedsLowDelayAndASteadyRate) {
  RunData d = twoStreams(2.0 / 3);
  std::string err;
  d.capacity[0].setSteps({{0, 1e6}, {5000000, 2e6}}, err);
  // After the step the queue delay is 200 ms (above the 100 ms target) for 2 s.
  for (MediaRecord& m : d.media) {
    if (m.send_us >= 5000000 && m.send_us < 7000000) {
      m.depart_us = m.send_us + 200000;
      m.arrive_us = m.depart_us + 50000;
    }
  }
  Summary s = computeSummary(d);
  ASSERT_EQ(s.convergence_s.size(), 2u);
  EXPECT_DOUBLE_EQ(s.convergence_s[0], 0);
  // The first clean one-second window after 5 s starts at 7 s.
  EXPECT_NEAR(s.convergence_s[1], 2.0, 0.25);
}

TEST(MetricsTest, ChangesAfterTheEndOfAShortenedRunAreLeftOut) {
  RunData d = twoStreams(2.0 / 3);
  std::string err;
  d.capacity[0].setSteps({{0, 1e6}, {40000000, 2e6}, {60000000, 1e6}}, err);
  Summary s = computeSummary(d);
  ASSERT_EQ(s.convergence_s.size(), 1u);
  EXPECT_EQ(s.changeTimes_us[0], 0u);
}

TEST(MetricsTest, IntervalsCarryRatesAndDelays) {
  RunData d = twoStreams(2.0 / 3);
  std::vector<IntervalRow> rows = computeIntervals(d, 1000000);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_DOUBLE_EQ(rows[3].capacity_kbps, 1000);
  EXPECT_NEAR(rows[3].streams[0].sent_kbps + rows[3].streams[1].sent_kbps, 777.6, 8);
  EXPECT_DOUBLE_EQ(rows[3].qdelay_p95_ms, 10);
}

// Frames as the viewer sees them. One stream, a frame every 100 ms, deadline 300 ms, run
// 900 ms (frames captured after 600 ms are not counted). Each frame's packets are given as
// (send, depart, arrive) offsets in ms from capture, or not sent.
struct FramePacket {
  int send_ms, depart_ms, arrive_ms;  // send_ms < 0: never sent
};
struct FrameCase {
  bool key;
  std::vector<FramePacket> packets;
};

RunData framesRun(const std::vector<FrameCase>& frames, int streams = 1) {
  RunData d;
  d.duration_us = 900000;
  d.deadline_us = 300000;
  d.flows.resize(1);
  d.streams.resize(static_cast<size_t>(streams));
  for (int st = 0; st < streams; ++st) {
    for (size_t i = 0; i < frames.size(); ++i) {
      for (const FramePacket& p : frames[i].packets) {
        MediaRecord m;
        m.stream = st;
        m.frame = static_cast<uint32_t>(i);
        m.key = frames[i].key;
        m.size = 1000;
        m.gen_us = i * 100000;
        if (p.send_ms >= 0) {
          m.send_us = m.gen_us + p.send_ms * 1000;
          m.depart_us = m.gen_us + p.depart_ms * 1000;
          m.arrive_us = m.gen_us + p.arrive_ms * 1000;
          m.fate = MediaRecord::kDelivered;
        }
        d.media.push_back(m);
      }
    }
  }
  return d;
}

TEST(MetricsTest, FramesCountWholeTimelyAndDecodableFrames) {
  const FramePacket ok{5, 15, 55}, late{5, 300, 350}, unsent{-1, 0, 0};
  RunData d = framesRun({
      {true, {{10, 30, 70}, {20, 40, 80}}},  // 0: in time; the 2nd packet waited behind the 1st
      {false, {ok, unsent}},                 // 1: partial: breaks the chain until a key frame
      {false, {ok, late}},                   // 2: complete but late and not decodable
      {false, {ok}},                         // 3: in time, still not decodable
      {true, {ok, ok}},                      // 4: key frame: decodable again
      {false, {late}},                       // 5: late: not decodable, breaks the chain
      {false, {ok}},                         // 6: in time, not decodable
      {false, {ok}},                         // 7: captured within the deadline of the end
  });
  Summary s = computeSummary(d);
  const FrameSummary& f = s.streams[0].frames;
  EXPECT_EQ(f.frames, 7);
  EXPECT_EQ(f.complete, 6);
  EXPECT_EQ(f.inTime, 4);     // 0, 3, 4, 6
  EXPECT_EQ(f.decodable, 2);  // 0, 4
  // Frames 1 and 2 are the longest run not shown: from frame 1's capture to frame 3's.
  EXPECT_EQ(f.longestGap, 2);
  EXPECT_NEAR(f.longestGap_s, 0.2, 1e-9);
  // Delays of the complete frames: 80, 350, 55, 55, 350, 55 ms.
  EXPECT_DOUBLE_EQ(f.delay_p50_ms, 55);
  EXPECT_DOUBLE_EQ(f.delay_p95_ms, 350);
  // Frame 0's last packet: 10 ms in the queue behind the first, 10 ms at the head, 20 ms in
  // the bottleneck, 40 ms on the way; the stage means add up to the mean frame delay.
  double sum = 0;
  for (double v : f.stageMean_ms) sum += v;
  EXPECT_NEAR(sum, (80 + 350 + 55 + 55 + 350 + 55) / 6.0, 1e-9);
  // Last packets behind another one of their frame (0, 2, 4) waited in the queue.
  EXPECT_NEAR(f.stageMean_ms[FrameSummary::kSenderQueue], (10 + 5 + 5) / 6.0, 1e-9);
  EXPECT_NEAR(f.stageMean_ms[FrameSummary::kWindowPacing], (10 + 5 + 5 + 5) / 6.0, 1e-9);
  EXPECT_NEAR(f.stageMean_ms[FrameSummary::kPropagation], (40 * 4 + 50 * 2) / 6.0, 1e-9);

  // Two such streams: the totals add up, the longest run is the longest of either.
  RunData two = framesRun(
      {{true, {{10, 30, 70}}}, {false, {unsent}}, {false, {unsent}}, {false, {unsent}}}, 2);
  Summary t = computeSummary(two);
  EXPECT_EQ(t.frames.frames, 8);
  EXPECT_EQ(t.frames.inTime, 2);
  EXPECT_EQ(t.frames.decodable, 2);
  EXPECT_EQ(t.frames.longestGap, 3);
  // The last run ends with the frames counted: at 600 ms, 500 ms after its start.
  EXPECT_NEAR(t.frames.longestGap_s, 0.5, 1e-9);
}

}  // namespace
}  // namespace sim
