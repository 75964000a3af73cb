/*
 * Checks two ways of taking percentiles against each other: an exact one over sorted samples, and
 * a histogram that keeps bucketed counts and so answers with a small, bounded error. The exact
 * function is pinned first, then serves as the reference for the histogram.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "delay_histogram.h"
#include "frame_model.h"

namespace tools {
namespace {

TEST(ExactPercentile, NearestRank) {
  const uint64_t v[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  struct Case {
    double p;
    uint64_t expected;
  };
  // The rank is p percent of the count, rounded up: 95 % of 10 is 9.5, so the tenth value, 100, is
  // taken. For p = 0 the rank is raised to the first value.
  const Case cases[] = {{50, 50}, {95, 100}, {90, 90}, {10, 10}, {1, 10}, {100, 100}, {0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(exactPercentile(v, 10, c.p), c.expected);
  }
  EXPECT_EQ(exactPercentile(v, 0, 50), 0u);
  const uint64_t one[] = {7};
  EXPECT_EQ(exactPercentile(one, 1, 95), 7u);
}

TEST(DelayHistogram, BucketsCoverEveryValueInOrder) {
  // Bucket edges: each value lies in a bucket whose upper edge is not below it, bucket indices
  // never go down as values grow, and the relative width stays within 1/64 above the linear part.
  size_t previous = 0;
  // Below 300 the step is 1, so small values are tried one by one; above that it grows by about
  // 1/300 of v, finer than the 1/64 bucket width.
  for (uint64_t v = 0; v < (uint64_t{1} << 20); v += 1 + v / 300) {
    size_t b = DelayHistogram::bucketOf(v);
    ASSERT_GE(b, previous) << v;
    ASSERT_GE(DelayHistogram::bucketUpper_us(b), v) << v;
    if (b > 0) {
      // The previous bucket must end below v, so neighbouring buckets cannot overlap.
      ASSERT_LT(DelayHistogram::bucketUpper_us(b - 1), v) << v;
    }
    ASSERT_LE(DelayHistogram::bucketUpper_us(b) - v, v / 64 + 1) << v;
    previous = b;
  }
  EXPECT_EQ(DelayHistogram::bucketOf(~uint64_t{0}), DelayHistogram::kBuckets - 1);
}

TEST(DelayHistogram, PercentilesMatchExactOnesWithinThePrecision) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
  };
  SplitMix64 rng(3);
  std::vector<uint64_t> spread;
  for (int i = 0; i < 10000; ++i) spread.push_back(5000 + rng.next() % 200000);  // 5..205 ms
  // With 990 low and 10 high samples, the 99th percentile lies right at the edge between the two
  // values.
  std::vector<uint64_t> tail(990, 20000);
  for (int i = 0; i < 10; ++i) tail.push_back(900000);  // 1 % of packets stuck 0.9 s
  const Case cases[] = {
      {"small exact values", {3, 1, 2, 5, 4}},
      {"one sample", {40000}},
      {"uniform spread", spread},
      {"tail", tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DelayHistogram h;
    for (uint64_t v : c.values) h.add(v);
    std::vector<uint64_t> sorted = c.values;
    std::sort(sorted.begin(), sorted.end());
    for (double p : {50.0, 95.0, 99.0, 100.0}) {
      SCOPED_TRACE(p);
      uint64_t exact = exactPercentile(sorted.data(), sorted.size(), p);
      uint64_t got = h.percentile_us(p);
      // The histogram may round up but not down: for an exact 20000 the answer may reach 20000 +
      // 312 + 1 = 20313.
      EXPECT_GE(got, exact);
      EXPECT_LE(got, exact + exact / 64 + 1);
    }
    // Minimum, maximum and count must be exact, with no bucket rounding.
    EXPECT_EQ(h.max_us(), sorted.back());
    EXPECT_EQ(h.min_us(), sorted.front());
    EXPECT_EQ(h.count(), sorted.size());
  }
}

TEST(DelayHistogram, EmptyAndReset) {
  DelayHistogram h;
  EXPECT_EQ(h.percentile_us(50), 0u);
  h.add(100);
  h.reset();
  EXPECT_EQ(h.count(), 0u);
  EXPECT_EQ(h.max_us(), 0u);
  EXPECT_EQ(h.percentile_us(95), 0u);
}

}  // namespace
}  // namespace tools
