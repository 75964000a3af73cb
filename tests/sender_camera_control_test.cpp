#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "sender/camera_control.h"

namespace {

// Every band of the rate-to-step map, probed at both of its ends. The upper step is chosen once
// the rate lies more than a fifth of the way from the lower step to it (385..409 stay at 384,
// 410 is 26/128 of the way to 512); the lowest step never rounds up, so 384 itself gives 256.
struct Band {
  int from, to, step, quality;
};
const Band kBands[] = {
    {0, 384, 256, 9},      {385, 409, 384, 9},    {410, 563, 512, 9},    {564, 819, 768, 7},
    {820, 1126, 1024, 5},  {1127, 1638, 1536, 3}, {1639, 2252, 2048, 3}, {2253, 3276, 3072, 3},
    {3277, 4505, 4096, 1}, {4506, 6553, 6144, 1}, {6554, 8192, 8192, 1},
};

TEST(PanasonicQuantizeRate, EveryRateFallsInItsBand) {
  for (const Band& b : kBands) {
    for (int rate = b.from; rate <= b.to; rate++) {
      SCOPED_TRACE(rate);
      ASSERT_EQ(panasonicQuantizeRate(rate), b.step);
      ASSERT_EQ(panasonicGetQuality(panasonicQuantizeRate(rate)), b.quality);
    }
  }
}

TEST(PanasonicQuantizeRate, StaysInsideTheTableAboveTheTopStep) {
  EXPECT_EQ(panasonicQuantizeRate(8193), 8192);
  EXPECT_EQ(panasonicQuantizeRate(1 << 30), 8192);
  EXPECT_EQ(panasonicQuantizeRate(-5), 256);
}

TEST(PanasonicGetQuality, RateBetweenStepsTakesTheStepBelow) {
  EXPECT_EQ(panasonicGetQuality(100), 9);
  EXPECT_EQ(panasonicGetQuality(1000), 7);  // between 768 and 1024
  EXPECT_EQ(panasonicGetQuality(9000), 1);
}

struct StepCase {
  const char* name;
  float target;  // bit/s from the controller
  int lastBefore;
  bool send;
  int step, quality;
};

TEST(CameraControlStep, Decisions) {
  const StepCase cases[] = {
      {"1 Mbit/s -> 1000 kbit/s -> 1024", 1000000.0f, 0, true, 1024, 5},
      // 384.499 + 0.5 truncates to 384, 384.5 + 0.5 to 385: the two sides of the lowest band.
      {"384499 rounds to 384 -> 256", 384499.0f, 0, true, 256, 9},
      {"384500 rounds to 385 -> 384", 384500.0f, 0, true, 384, 9},
      {"12 Mbit/s limited to 8192", 12000000.0f, 0, true, 8192, 1},
      {"768 step", 700000.0f, 1024, true, 768, 7},
      {"-1 is a loss signal, not a rate", -1.0f, 1024, false, 0, 0},
      {"0 sends nothing", 0.0f, 1024, false, 0, 0},
      {"same step again sends nothing", 1100000.0f, 1024, false, 0, 0},
      // lastQuantRate starts at 0, so the first target is sent even at the start value.
      {"first target at the start step", 1024000.0f, 0, true, 1024, 5},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    int last = c.lastBefore, step = 0, quality = 0;
    ASSERT_EQ(cameraControlStep(c.target, last, step, quality), c.send);
    if (c.send) {
      EXPECT_EQ(last, c.step);
      EXPECT_EQ(step, c.step);
      EXPECT_EQ(quality, c.quality);
    } else {
      EXPECT_EQ(last, c.lastBefore);
      EXPECT_EQ(step, 0);
      EXPECT_EQ(quality, 0);
    }
  }
}

TEST(CameraControlStep, NotAboveTheTargetTakesTheStepBelow) {
  const StepCase cases[] = {
      {"1000 kbit/s -> 768, not 1024", 1000000.0f, 0, true, 768, 7},
      {"a step itself stays", 1024000.0f, 0, true, 1024, 5},
      {"1500 kbit/s -> 1024, not 1536", 1500000.0f, 0, true, 1024, 5},
      {"below the lowest step -> the lowest", 200000.0f, 0, true, 256, 9},
      {"12 Mbit/s limited to 8192", 12000000.0f, 0, true, 8192, 1},
      {"same step again sends nothing", 1100000.0f, 1024, false, 0, 0},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    int last = c.lastBefore, step = 0, quality = 0;
    ASSERT_EQ(cameraControlStep(c.target, last, step, quality, true), c.send);
    EXPECT_EQ(last, c.send ? c.step : c.lastBefore);
    EXPECT_EQ(step, c.step);
  }
}

TEST(CameraKeyFrameWanted, OnlyALossSignalAsksAndOnlyWithTheOption) {
  const struct {
    const char* name;
    float target;
    bool discarded, keyOnLoss, wanted;
  } cases[] = {
      {"loss signal", -1.0f, false, true, true},
      {"queue discard signal", -1.0f, true, true, false},
      {"a rate", 500000.0f, false, true, false},
      {"no rate yet", 0.0f, false, true, false},
      {"option off", -1.0f, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cameraKeyFrameWanted(c.target, c.discarded, c.keyOnLoss), c.wanted);
  }
}

TEST(CameraControlStep, UpAndBackDownSendsTwoMorePairs) {
  const float targets[] = {1000000.0f, 1000000.0f, 1500000.0f, 1500000.0f, 1000000.0f, -1.0f};
  int last = 0, step = 0, quality = 0, sent = 0;
  for (float t : targets) sent += cameraControlStep(t, last, step, quality) ? 1 : 0;
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(last, 1024);
}

TEST(QuantizeRateRoundingUpAt, MovesTheRoundingPointAndKeepsTheEnds) {
  // At a fifth of the way it is the specified map; a few exact boundary rates may differ by the
  // arithmetic, so only the bands' inner rates are compared.
  for (const Band& b : kBands) {
    for (int rate = b.from + 1; rate < b.to; rate++) {
      SCOPED_TRACE(rate);
      ASSERT_EQ(quantizeRateRoundingUpAt(rate, 0.2f), b.step);
    }
  }
  const struct {
    int rate;
    float fraction;
    int step;
  } cases[] = {
      {1700, 0.5f, 1536},                     // 0.32 of the way from 1536 to 2048
      {1800, 0.5f, 2048},                     // 0.52 of the way
      {1800, 0.0f, 2048},                     // anything above a step rounds up
      {1536, 0.0f, 1536},                     // a step itself stays
      {2000, 0.95f, 1536}, {380, 0.0f, 256},  // never up from the lowest step
      {9000, 0.5f, 8192},                     // the top step above the top
      {-5, 0.5f, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(quantizeRateRoundingUpAt(c.rate, c.fraction), c.step);
  }
  int last = 0, step = 0, quality = 0;
  ASSERT_TRUE(cameraControlStep(1800000.0f, last, step, quality, false, 0.6f));
  EXPECT_EQ(step, 1536);
  EXPECT_EQ(quality, 3);
}

// Steps the camera every 10 ms (as the control loops do) for `seconds` at a constant target and
// returns the mean commanded rate, the step changes and the shortest time a step was held.
struct MixRun {
  double mean_kbps = 0;
  int changes = 0;
  double shortestHold_s = 1e9;
};
MixRun runMix(StepMix& m, float target, float swing, double seconds, uint64_t& t,
              float dwell = 0.0f) {
  MixRun r;
  int last = 0;
  uint64_t since = t;
  const int turns = static_cast<int>(seconds * 100);
  for (int i = 0; i < turns; i++, t += 10000) {
    const int step = static_cast<int>(stepMixTarget(m, target, swing, t, dwell) / 1000.0f);
    if (last != 0 && step != last) {
      r.changes++;
      if (r.changes > 1) r.shortestHold_s = std::min(r.shortestHold_s, (t - since) * 1e-6);
      since = t;
    }
    last = step;
    r.mean_kbps += step / static_cast<double>(turns);
  }
  return r;
}

TEST(StepMixTarget, TheMeanIsTheTargetAndEachStepIsHeld) {
  // With a dwell each step is held at least the dwell, and the credit counted past its bound
  // keeps the mean at the target (a credit clipped at the bound would pull it towards the step
  // the target lies nearer to, whose stretches the dwell lengthens most).
  const struct {
    float target;  // bit/s
    float swing;
    float dwell;
    double shortest_s;  // 2 x swing x (hi - lo) / the target's larger distance to a step
  } cases[] = {
      {1800000.0f, 0.05f, 0.0f, 0.2},  // 1536 .. 2048
      {1600000.0f, 0.05f, 0.0f, 0.114},
      {700000.0f, 0.1f, 0.0f, 0.27},  // 512 .. 768
      {5000000.0f, 0.05f, 0.0f, 0.179},
      {1800000.0f, 0.05f, 1.0f, 1.0},
      {1600000.0f, 0.05f, 1.0f, 1.0},  // near the lower step: long stretches there
      {2000000.0f, 0.05f, 0.5f, 0.5},  // near the upper step
      {5000000.0f, 0.05f, 2.0f, 2.0},
      {700000.0f, 0.1f, 0.1f, 0.27},  // a dwell shorter than the swing's hold changes nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " dwell " << c.dwell);
    StepMix m;
    uint64_t t = 1000000;
    runMix(m, c.target, c.swing, 2.0, t, c.dwell);  // settle
    const double seconds = 60.0;
    const MixRun r = runMix(m, c.target, c.swing, seconds, t, c.dwell);
    EXPECT_NEAR(r.mean_kbps, c.target / 1000.0f, 0.02 * c.target / 1000.0f);
    EXPECT_GE(r.changes, 4);
    EXPECT_GE(r.shortestHold_s, 0.9 * c.shortest_s);
    if (c.dwell > 0.0f) {
      EXPECT_LE(r.changes, seconds / c.dwell + 1);
    }
  }
}

TEST(StepMixTarget, ADwellHoldsARiseButGivesWayToACut) {
  StepMix m;
  uint64_t t = 1000000;
  runMix(m, 1800000.0f, 0.05f, 3.5, t, 2.0f);
  // The target moved below both steps (a cut): the camera follows at once, not after the dwell.
  EXPECT_EQ(stepMixTarget(m, 900000.0f, 0.05f, t, 2.0f), 768000.0f);
  // Within the new pair the dwell holds, however much credit the first turns give ...
  for (int i = 1; i < 150; i++)
    ASSERT_EQ(stepMixTarget(m, 1020000.0f, 0.05f, t + i * 10000, 2.0f), 768000.0f) << i;
  // ... and past the pair too when the target rises (the link only waits for the camera) ...
  ASSERT_EQ(stepMixTarget(m, 1300000.0f, 0.05f, t + 160 * 10000, 2.0f), 768000.0f);
  // ... until the dwell is over: the new pair then starts at its lower step.
  EXPECT_EQ(stepMixTarget(m, 1300000.0f, 0.05f, t + 200 * 10000, 2.0f), 1024000.0f);
  EXPECT_EQ(stepMixTarget(m, 1300000.0f, 0.05f, t + 201 * 10000, 2.0f), 1024000.0f);
  // A rise by more than a step (the climb after a cut) is not held.
  EXPECT_EQ(stepMixTarget(m, 2500000.0f, 0.05f, t + 202 * 10000, 2.0f), 2048000.0f);
}

TEST(StepMixTarget, StepsAndSignalsPassUnchanged) {
  StepMix m;
  uint64_t t = 0;
  for (float rate : {1024000.0f, 256000.0f, 8192000.0f, 12000000.0f}) {
    SCOPED_TRACE(rate);
    const MixRun r = runMix(m, rate, 0.05f, 3.0, t);
    EXPECT_EQ(r.changes, 0);
    EXPECT_NEAR(r.mean_kbps, std::min(rate, 8192000.0f) / 1000.0f, 1e-3);
  }
  // -1 (a loss or discard) and 0 are signals: unchanged, and the mix is left where it was.
  const StepMix before = m;
  EXPECT_EQ(stepMixTarget(m, -1.0f, 0.05f, t + 10000), -1.0f);
  EXPECT_EQ(stepMixTarget(m, 0.0f, 0.05f, t + 20000), 0.0f);
  EXPECT_EQ(m.step, before.step);
  EXPECT_EQ(m.last_us, before.last_us);
  // A target between a new pair of steps starts at the lower one.
  EXPECT_EQ(stepMixTarget(m, 1800000.0f, 0.05f, t + 30000), 1536000.0f);
}

TEST(QueueBacklogBytes, OnlyAQueueThatWaitedLongerThanAFrameLeaves) {
  EXPECT_EQ(queueBacklogBytes(9000, 0.0f), 0);
  EXPECT_EQ(queueBacklogBytes(9000, 0.05f), 0);
  EXPECT_EQ(queueBacklogBytes(9000, 0.051f), 9000);
  EXPECT_EQ(queueBacklogBytes(0, 0.2f), 0);
}

TEST(QueueDrainShare, TheBacklogOverTheDrainTimeComesOffAtMostHalf) {
  const struct {
    const char* name;
    int queuedBytes;   // in all the cameras' queues
    float targetsSum;  // bit/s
    float drain_s;
    float expected;
  } cases[] = {
      {"off", 25000, 2000000.0f, 0.0f, 1.0f},
      {"nothing waits", 0, 2000000.0f, 0.2f, 1.0f},
      {"no target yet", 25000, 0.0f, 0.2f, 1.0f},
      // 25 000 bytes = 200 kbit over 0.2 s: 1 Mbit/s less of 2.
      {"backlog drains in the drain time", 25000, 2000000.0f, 0.2f, 0.5f},
      {"a short backlog", 5000, 2000000.0f, 0.2f, 0.9f},
      {"a large backlog: half", 100000, 2000000.0f, 0.2f, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(queueDrainShare(c.queuedBytes, c.targetsSum, c.drain_s), c.expected);
  }
}

}  // namespace
