// A histogram of non-negative delays in microseconds with bounded memory and relative precision,
// for percentiles over runs of any length.
//
// Values below kLinearLimit_us have a bucket each; above, every power of two is split into
// kSubBuckets buckets, so a reported percentile is at most 1/kSubBuckets (about 1.6 %) above the
// true sample. Values beyond the last bucket (about 38 hours) land in the last one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tools {

class DelayHistogram {
 public:
  static constexpr uint64_t kLinearLimit_us = 128;
  static constexpr int kSubBuckets = 64;
  static constexpr int kOctaves = 30;  // 2^7 .. 2^36 microseconds
  static constexpr size_t kBuckets = kLinearLimit_us + kSubBuckets * kOctaves;

  void add(uint64_t value_us);
  void reset();

  uint64_t count() const { return count_; }
  uint64_t max_us() const { return max_; }
  uint64_t min_us() const { return count_ ? min_ : 0; }

  // The nearest-rank percentile (p in (0, 100]): the upper edge of the bucket that holds the
  // sample of rank ceil(p / 100 * count), limited to the exact maximum; 0 when empty.
  uint64_t percentile_us(double p) const;

  // Exposed for tests: the bucket of a value and the largest value that bucket holds.
  static size_t bucketOf(uint64_t value_us);
  static uint64_t bucketUpper_us(size_t bucket);

 private:
  uint32_t buckets_[kBuckets] = {};
  uint64_t count_ = 0;
  uint64_t max_ = 0;
  uint64_t min_ = 0;
};

// The nearest-rank percentile of `n` samples sorted in ascending order; 0 when n is 0.
uint64_t exactPercentile(const uint64_t* sorted, size_t n, double p);

}  // namespace tools
