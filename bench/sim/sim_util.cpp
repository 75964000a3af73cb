#include "sim_util.h"

#include <cmath>

#include "link_model/units.h"

namespace sim {

uint64_t deriveSeed(uint64_t seed, const std::string& what) {
  // FNV-1a over the name, mixed with the seed through one splitmix step.
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : what) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  Rng r(seed ^ h);
  return r.next();
}

namespace {
constexpr linkmodel::NumberSyntax kSyntax = linkmodel::NumberSyntax::kSigned;
// A time without a unit is in seconds.
constexpr linkmodel::UnitScale kTimeUs[] = {{"", 1e6}, {"s", 1e6}, {"ms", 1e3}, {"us", 1.0}};
constexpr linkmodel::UnitScale kRateBps[] = {{"", 1.0},     {"bps", 1.0}, {"k", 1e3},
                                             {"kbps", 1e3}, {"M", 1e6},   {"Mbps", 1e6}};
}  // namespace

bool parseDouble(const std::string& text, double& out) {
  return linkmodel::parseDouble(text, &out);
}

bool parseTimeUs(const std::string& text, uint64_t& out_us) {
  double us;
  if (!linkmodel::scaledValue(text, kSyntax, kTimeUs, &us) || us < 0) return false;
  // Past this the rounding to whole microseconds has no integer to round to.
  if (!(us < 9e18)) return false;
  out_us = static_cast<uint64_t>(std::llround(us));
  return true;
}

bool parseRate(const std::string& text, double& out_bps) {
  if (text == "inf" || text == "unlimited") {
    out_bps = -1.0;
    return true;
  }
  double bps;
  if (!linkmodel::scaledValue(text, kSyntax, kRateBps, &bps) || bps < 0) return false;
  out_bps = bps;
  return std::isfinite(out_bps);  // 1e308M is no rate, and "inf" says unlimited plainly
}

bool parseQueueLimit(const std::string& text, bool& is_bytes, uint64_t& out_us,
                     int64_t& out_bytes) {
  double v;
  std::string unit;
  if (!linkmodel::splitNumber(text, kSyntax, &v, &unit) || v < 0) return false;
  if (unit == "B") {
    if (!(v < 9e18)) return false;  // a byte count must fit the queue's counter
    is_bytes = true;
    out_bytes = static_cast<int64_t>(v);
    return true;
  }
  is_bytes = false;
  return parseTimeUs(text, out_us) && !unit.empty();
}

}  // namespace sim
