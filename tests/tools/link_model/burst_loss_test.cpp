/*
 * Checks BurstLoss by its statistics and by replay: draw() runs a new model with a newly seeded
 * Rng over a number of packets, and the tests compare the loss share, the mean burst length and
 * the first fates it collects.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link_model/link_stage.h"

namespace linkmodel {
namespace {

struct Pattern {
  double lossShare = 0;
  double meanBurst = 0;
  std::vector<bool> head;  // the first packets' fates
};

Pattern draw(double loss, double burst, uint64_t seed, int packets) {
  BurstLoss model(loss, burst);
  Rng rng(seed);
  Pattern p;
  int lost = 0, bursts = 0;
  bool previous = false;
  for (int i = 0; i < packets; ++i) {
    const bool l = model.lost(rng);
    if (i < 200) p.head.push_back(l);
    lost += l;
    // A burst is counted at its first lost packet, so the fates 0 1 1 0 1 give 3 losses in 2
    // bursts, a mean of 1.5.
    if (l && !previous) ++bursts;
    previous = l;
  }
  p.lossShare = static_cast<double>(lost) / packets;
  p.meanBurst = bursts ? static_cast<double>(lost) / bursts : 0;
  return p;
}

TEST(BurstLoss, LongRunLossAndBurstLengthAreTheOnesAskedFor) {
  const struct { double loss, burst; } cases[] = {{0.01, 3}, {0.03, 3}, {0.01, 1}, {0.2, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "loss " << c.loss << " burst " << c.burst);
    const Pattern p = draw(c.loss, c.burst, 7, 2000000);
    EXPECT_NEAR(p.lossShare, c.loss, c.loss * 0.05);
    EXPECT_NEAR(p.meanBurst, c.burst, c.burst * 0.05);
  }
}

TEST(BurstLoss, ASeedReplaysThePatternAndOffLosesNothing) {
  EXPECT_EQ(draw(0.05, 3, 11, 1000).head, draw(0.05, 3, 11, 1000).head);
  EXPECT_NE(draw(0.05, 3, 11, 1000).head, draw(0.05, 3, 12, 1000).head);
  // Three ways to be off: default-built, no loss, and a mean burst shorter than one packet.
  for (const auto& off : {BurstLoss(), BurstLoss(0, 3), BurstLoss(0.01, 0.5)}) {
    BurstLoss m = off;
    Rng rng(1);
    EXPECT_FALSE(m.active());
    for (int i = 0; i < 1000; ++i) ASSERT_FALSE(m.lost(rng));
  }
}

}  // namespace
}  // namespace linkmodel
