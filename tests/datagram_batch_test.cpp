/*
 * Checks how a whole batch of datagram sizes splits into segmented runs, by asking
 * segmentRunLength again from the end of each run until no size is left.
 */
#include "common/datagram_batch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The runs a batch of these sizes is sent in, as run lengths.
std::vector<int> runs(const std::vector<int>& sizes) {
  std::vector<int> out;
  for (size_t k = 0; k < sizes.size();) {
    // The limits are left to the defaults, which the last two cases pin.
    const int n = segmentRunLength(sizes.data() + k, int(sizes.size() - k));
    out.push_back(n);
    // A run of 0 would loop forever, so each call must take at least one datagram; {1200, 1200,
    // 700, 1200} steps k from 0 to 3 to 4.
    k += size_t(n);
  }
  return out;
}

TEST(SegmentRunLength, RunsMatchHowTheKernelCutsThem) {
  struct Case {
    const char* name;
    std::vector<int> sizes;
    std::vector<int> runs;
  };
  // In the 64-segment case, 64 x 1000 = 64000 bytes stays below 65507, so only the count ends the
  // run.
  const Case cases[] = {
      {"one datagram", {1200}, {1}},
      {"equal sizes go together", {1200, 1200, 1200}, {3}},
      {"a shorter one ends the run", {1200, 1200, 700, 1200}, {3, 1}},
      {"a longer one starts a new run", {700, 1200, 1200}, {1, 2}},
      {"two shorter ones: the second starts anew", {1200, 500, 500}, {2, 1}},
      {"an empty datagram goes alone", {1200, 0, 1200}, {1, 1, 1}},
      {"an empty first datagram goes alone", {0, 0}, {1, 1}},
      {"at most 64 segments", std::vector<int>(70, 1000), {64, 6}},
      // 54 x 1200 = 64800 bytes fit, a 55th would pass 65507.
      {"at most 65507 bytes", std::vector<int>(56, 1200), {54, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(runs(c.sizes), c.runs) << c.name;
}

}  // namespace
