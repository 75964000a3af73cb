// Small helpers of the simulator: a seeded random source that gives the same
// sequence on every platform, and parsers for values with units.
#pragma once

#include <cstdint>
#include <string>

#include "link_model/rng.h"

namespace sim {

constexpr uint64_t kNever = UINT64_MAX;  // "no event scheduled"

// The link model's generator: fully determined by its seed on every platform.
using linkmodel::Rng;

// Derives an independent seed for a named part of the run from the run's seed,
// so that adding a camera does not change the loss pattern of the link.
uint64_t deriveSeed(uint64_t seed, const std::string& what);

// "40", "40s", "100ms", "250us" -> microseconds. False on anything else.
bool parseTimeUs(const std::string& text, uint64_t& out_us);
// "2.5M", "2.5Mbps", "500k", "500kbps", "1200", "1200bps", "inf" -> bit/s.
// Infinity is returned as a negative value (an unconstrained link).
bool parseRate(const std::string& text, double& out_bps);
// "300ms" (a delay, returned in out_us with is_bytes false) or "30000B"
// (returned in out_bytes with is_bytes true).
bool parseQueueLimit(const std::string& text, bool& is_bytes, uint64_t& out_us, int64_t& out_bytes);
bool parseDouble(const std::string& text, double& out);

}  // namespace sim
