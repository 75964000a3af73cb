/*
 * Turns a percentile into a 1-based rank and reads that sample from a sorted array; 50 percent of
 * 5 samples gives rank 3.
 */
#include "link_model/histogram.h"

#include <cmath>

namespace linkmodel {

size_t nearestRank(uint64_t count, double p) {
  if (p <= 0) return 1;
  if (p >= 100) return static_cast<size_t>(count);
  double r = std::ceil(p / 100.0 * static_cast<double>(count));
  if (r < 1) r = 1;
  return static_cast<size_t>(r);
}

uint64_t exactPercentile(const uint64_t* sorted, size_t n, double p) {
  if (n == 0) return 0;
  return sorted[nearestRank(n, p) - 1];
}

}  // namespace linkmodel
