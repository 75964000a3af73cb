#include "sim_util.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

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

bool parseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  if (end == s || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
  out = v;
  return true;
}

namespace {
// Splits "12.5ms" into 12.5 and "ms".
bool splitNumber(const std::string& text, double& value, std::string& unit) {
  size_t i = 0;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' ||
                             text[i] == '-' || text[i] == '+' || text[i] == 'e')) {
    // An 'e' is part of the number only when a digit follows (1e6), not in "ms".
    if (text[i] == 'e' &&
        !(i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))))
      break;
    ++i;
  }
  if (!parseDouble(text.substr(0, i), value)) return false;
  unit = text.substr(i);
  return true;
}
}  // namespace

bool parseTimeUs(const std::string& text, uint64_t& out_us) {
  double v;
  std::string unit;
  if (!splitNumber(text, v, unit) || v < 0) return false;
  double scale;
  if (unit.empty() || unit == "s")
    scale = 1e6;
  else if (unit == "ms")
    scale = 1e3;
  else if (unit == "us")
    scale = 1.0;
  else
    return false;
  // Past this the rounding to whole microseconds has no integer to round to.
  if (!(v * scale < 9e18)) return false;
  out_us = static_cast<uint64_t>(std::llround(v * scale));
  return true;
}

bool parseRate(const std::string& text, double& out_bps) {
  if (text == "inf" || text == "unlimited") {
    out_bps = -1.0;
    return true;
  }
  double v;
  std::string unit;
  if (!splitNumber(text, v, unit) || v < 0) return false;
  double scale;
  if (unit.empty() || unit == "bps")
    scale = 1.0;
  else if (unit == "k" || unit == "kbps")
    scale = 1e3;
  else if (unit == "M" || unit == "Mbps")
    scale = 1e6;
  else
    return false;
  out_bps = v * scale;
  return std::isfinite(out_bps);  // 1e308M is no rate, and "inf" says unlimited plainly
}

bool parseQueueLimit(const std::string& text, bool& is_bytes, uint64_t& out_us,
                     int64_t& out_bytes) {
  double v;
  std::string unit;
  if (!splitNumber(text, v, unit) || v < 0) return false;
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
