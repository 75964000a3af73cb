#pragma once

#include <cstdint>
#include <vector>

namespace linkemu {

struct RateStep {
  int64_t atNs = 0;
  double rateBps = 0;
};

// The built-in LTE-like uplink: a seeded capacity pattern of steps between 1 and 6 Mbit/s held for
// 3 to 8 s each, moving one or two levels at a time as a modem's grant does when the radio
// conditions change, with short fades (0.2 to 0.8 s at a quarter of the level, at least
// 0.5 Mbit/s) in about one step out of four. The first step starts at 0 and the pattern covers
// at least durationNs. The same seed always gives the same pattern.
std::vector<RateStep> ltePattern(uint64_t seed, int64_t durationNs);

}  // namespace linkemu
