#include <gtest/gtest.h>

#include "encoder_settings.h"

namespace tools {
namespace {

constexpr uint64_t kMs = 1000000;  // nanoseconds

TEST(EncoderSettings, CommandsTakeEffectAfterTheReactionTime) {
  EncoderSettings s(1024, 9, 100 * kMs);
  EXPECT_EQ(s.rate_kbps(0), 1024);
  s.command(512, 7, 1000 * kMs);
  EXPECT_EQ(s.quality(), 7);  // quality has no delay
  EXPECT_EQ(s.rate_kbps(1099 * kMs), 1024);
  EXPECT_EQ(s.rate_kbps(1100 * kMs), 512);
  // -1 leaves a setting as it is.
  s.command(-1, -1, 2000 * kMs);
  EXPECT_EQ(s.rate_kbps(3000 * kMs), 512);
  EXPECT_EQ(s.quality(), 7);
  // Commands quicker than the reaction time take effect one after the other.
  s.command(2048, -1, 4000 * kMs);
  s.command(3072, -1, 4050 * kMs);
  EXPECT_EQ(s.rate_kbps(4099 * kMs), 512);
  EXPECT_EQ(s.rate_kbps(4120 * kMs), 2048);
  EXPECT_EQ(s.rate_kbps(4150 * kMs), 3072);
  // A flood of commands keeps the newest one last.
  for (int i = 0; i < 40; ++i) s.command(100 + i, -1, 5000 * kMs + i);
  EXPECT_EQ(s.rate_kbps(6000 * kMs), 139);
}

TEST(EncoderSettings, WithoutReactionTimeAtOnce) {
  EncoderSettings s(1024, 9, 0);
  s.command(256, -1, 5 * kMs);
  EXPECT_EQ(s.rate_kbps(5 * kMs), 256);
}

}  // namespace
}  // namespace tools
