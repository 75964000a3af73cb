#include <gtest/gtest.h>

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

TEST(CameraControlStep, UpAndBackDownSendsTwoMorePairs) {
  const float targets[] = {1000000.0f, 1000000.0f, 1500000.0f, 1500000.0f, 1000000.0f, -1.0f};
  int last = 0, step = 0, quality = 0, sent = 0;
  for (float t : targets) sent += cameraControlStep(t, last, step, quality) ? 1 : 0;
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(last, 1024);
}

}  // namespace
