/*
 * Builds a capacity pattern as a random walk over a fixed list of rates, adding a short fade to
 * some steps. Each pass of the loop draws a hold time, an optional fade and the next level from
 * one seeded generator, so adding, removing or reordering a draw changes the pattern of existing
 * seeds.
 */
#include "lte_pattern.h"

#include <algorithm>

#include "link_model/rng.h"

namespace linkemu {

namespace {
constexpr double kLevelsBps[] = {1.0e6, 1.5e6, 2.0e6, 2.5e6, 3.0e6, 4.0e6, 5.0e6, 6.0e6};
constexpr int kLevels = sizeof(kLevelsBps) / sizeof(kLevelsBps[0]);
constexpr int kStartLevel = 4;  // 3 Mbit/s
constexpr double kHoldMinS = 3.0, kHoldMaxS = 8.0;
constexpr double kFadeChance = 0.25;
constexpr double kFadeMinS = 0.2, kFadeMaxS = 0.8;
constexpr double kFadeDepth = 0.25;
constexpr double kFadeFloorBps = 0.5e6;
constexpr double kNsPerS = 1e9;
}  // namespace

std::vector<RateStep> ltePattern(uint64_t seed, int64_t durationNs) {
  linkmodel::Rng rng(seed);
  std::vector<RateStep> steps;
  int level = kStartLevel;
  int64_t t = 0;
  // The second condition gives one step even when durationNs is 0 or negative.
  while (t < durationNs || steps.empty()) {
    const int64_t hold =
        static_cast<int64_t>((kHoldMinS + rng.uniform() * (kHoldMaxS - kHoldMinS)) * kNsPerS);
    const double rate = kLevelsBps[level];
    steps.push_back({t, rate});
    if (rng.uniform() < kFadeChance) {
      const int64_t fade =
          static_cast<int64_t>((kFadeMinS + rng.uniform() * (kFadeMaxS - kFadeMinS)) * kNsPerS);
      // The fade sits somewhere in the middle half of the step.
      const int64_t start = t + hold / 4 + static_cast<int64_t>(rng.uniform() * (hold / 2 - fade));
      // A fade must lie strictly inside its step, which keeps the times increasing.
      if (start > t && start + fade < t + hold) {
        steps.push_back({start, std::max(kFadeFloorBps, rate * kFadeDepth)});
        steps.push_back({start + fade, rate});
      }
    }
    t += hold;
    // A move of one or two levels, up or down, reflected at the ends of the range.
    const uint64_t r = rng.next();
    // Bit 0 picks the size and bit 1 the direction: r = 3 moves two levels up.
    const int size = 1 + static_cast<int>(r % 2);
    const int sign = (r >> 1) % 2 ? 1 : -1;
    int next = level + sign * size;
    // From level 7, two up would be 9, so the move becomes two down, to 5.
    if (next < 0 || next >= kLevels) next = level - sign * size;
    level = std::clamp(next, 0, kLevels - 1);
  }
  return steps;
}

}  // namespace linkemu
