#include "link_model/histogram.h"

#include <gtest/gtest.h>

#include <vector>

namespace linkmodel {
namespace {

// The link emulator's layout: 100 us bins up to 30 s, the percentile as the bin's exclusive upper
// edge (so a whole-bin sample reports the next edge) and values past 30 s in the last bin.
using QueueDelays = Histogram<100000, 300000, 0, 0, PercentileRule::kFractionUpperEdge>;

TEST(Histogram, LinearLayoutReportsTheUpperEdgeOfTheBin) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
    double p;
    uint64_t expected;
  };
  const Case cases[] = {
      {"empty", {}, 0.5, 0},
      {"one sample at 0", {0}, 0.5, 100000},
      {"on an edge", {100000}, 0.95, 200000},
      {"median of four", {50000, 150000, 250000, 350000}, 0.5, 200000},
      {"p95 of four", {50000, 150000, 250000, 350000}, 0.95, 400000},
      // 10 x 0.20000001 is a hair above rank 2, which stays rank 2 (ceil would say 3).
      {"rank a hair above a whole number",
       {1, 100001, 200001, 300001, 400001, 500001, 600001, 700001, 800001, 900001},
       0.20000001,
       200000},
      {"past the last bin", {uint64_t{40} * 1000000000}, 0.5, uint64_t{30} * 1000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueDelays h;
    for (uint64_t v : c.values) h.add(v);
    EXPECT_EQ(h.percentile(c.p), c.expected);
  }
}

TEST(Histogram, NearestRankCoversTheEnds) {
  EXPECT_EQ(nearestRank(10, 0), 1u);
  EXPECT_EQ(nearestRank(10, 0.1), 1u);
  EXPECT_EQ(nearestRank(10, 50), 5u);
  EXPECT_EQ(nearestRank(10, 95), 10u);
  EXPECT_EQ(nearestRank(10, 250), 10u);
}

}  // namespace
}  // namespace linkmodel
