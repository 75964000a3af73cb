/*
 * Sorts delays into buckets and reads percentiles back by walking the buckets up to a rank.
 * bucketOf and bucketUpper_us describe the same layout from two sides and have to change together.
 * exactPercentile uses the same rank rule, so its figures compare directly with the bucketed ones.
 */
#include "delay_histogram.h"

#include <cmath>

namespace tools {
namespace {

int floorLog2(uint64_t v) {
  int r = 0;
  while (v >>= 1) ++r;
  return r;
}

size_t rankOf(uint64_t count, double p) {
  if (p <= 0) return 1;
  if (p >= 100) return static_cast<size_t>(count);
  double r = std::ceil(p / 100.0 * static_cast<double>(count));
  if (r < 1) r = 1;
  return static_cast<size_t>(r);
}

}  // namespace

size_t DelayHistogram::bucketOf(uint64_t v) {
  if (v < kLinearLimit_us) return static_cast<size_t>(v);
  int octave = floorLog2(v) - 7;  // 0 for 128..255
  if (octave >= kOctaves) return kBuckets - 1;
  // The six bits below the leading one pick the sub-bucket.
  uint64_t sub = (v >> (octave + 1)) - kSubBuckets;
  // For 1000, the octave is 2 and sub is 125 - 64 = 61, giving bucket 128 + 128 + 61 = 317;
  // bucketUpper_us(317) is 1007.
  return kLinearLimit_us + static_cast<size_t>(octave) * kSubBuckets + static_cast<size_t>(sub);
}

uint64_t DelayHistogram::bucketUpper_us(size_t bucket) {
  if (bucket < kLinearLimit_us) return bucket;
  size_t i = bucket - kLinearLimit_us;
  int octave = static_cast<int>(i / kSubBuckets);
  uint64_t sub = i % kSubBuckets;
  return ((kSubBuckets + sub + 1) << (octave + 1)) - 1;
}

void DelayHistogram::add(uint64_t value_us) {
  ++buckets_[bucketOf(value_us)];
  // count_ still excludes this sample, so the first one sets the minimum whatever min_ held.
  if (count_ == 0 || value_us < min_) min_ = value_us;
  if (value_us > max_) max_ = value_us;
  ++count_;
}

void DelayHistogram::reset() {
  *this = DelayHistogram();
}

uint64_t DelayHistogram::percentile_us(double p) const {
  if (count_ == 0) return 0;
  size_t rank = rankOf(count_, p);
  uint64_t seen = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    seen += buckets_[b];
    if (seen >= rank) {
      uint64_t upper = bucketUpper_us(b);
      // A lone sample of 1000 thus reports 1000, not 1007.
      return upper < max_ ? upper : max_;
    }
  }
  return max_;
}

uint64_t exactPercentile(const uint64_t* sorted, size_t n, double p) {
  if (n == 0) return 0;
  return sorted[rankOf(n, p) - 1];
}

}  // namespace tools
