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

}  // namespace
}  // namespace sim
