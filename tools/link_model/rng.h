// The one seeded generator of the link model, the simulator and the tools: splitmix64, whose
// sequence is fixed by its arithmetic alone (std:: distributions differ between standard
// libraries), so a printed seed replays the same losses, jitter, capacity pattern and frame sizes
// on every machine and compiler.
#pragma once

#include <cstdint>

namespace linkmodel {

class Rng {
 public:
  explicit Rng(uint64_t seed = 1) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The same as next(), so that code written for a standard engine's rng() calls draws from
  // this one (tests' random inputs replay the same everywhere too).
  uint64_t operator()() { return next(); }
  // Uniform in [0, 1): the top 53 bits as a double.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform in [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

 private:
  uint64_t state_;
};

}  // namespace linkmodel
