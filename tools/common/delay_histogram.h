// A histogram of non-negative delays in microseconds with bounded memory and relative precision,
// for percentiles over runs of any length.
//
// Values below kLinearLimit_us have a bucket each; above, every power of two is split into
// kSubBuckets buckets, so a reported percentile is at most 1/kSubBuckets (about 1.6 %) above the
// true sample. Values beyond the last bucket (about 38 hours) land in the last one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link_model/histogram.h"

namespace tools {

// 2^7 linear buckets of 1 us, then 30 octaves (2^7 .. 2^36 us) of 64 buckets each.
class DelayHistogram
    : public linkmodel::Histogram<1, 128, 6, 30, linkmodel::PercentileRule::kPercentClamped> {
 public:
  static constexpr uint64_t kLinearLimit_us = kLinearLimit;
  static constexpr int kOctaves = 30;

  uint64_t max_us() const { return max(); }
  uint64_t min_us() const { return min(); }
  // The nearest-rank percentile (p in (0, 100]): the upper edge of the bucket that holds the
  // sample of rank ceil(p / 100 * count), limited to the exact maximum; 0 when empty.
  uint64_t percentile_us(double p) const { return percentile(p); }
  static uint64_t bucketUpper_us(size_t bucket) { return bucketUpper(bucket); }
};

// The nearest-rank percentile of `n` samples sorted in ascending order; 0 when n is 0.
using linkmodel::exactPercentile;

}  // namespace tools
