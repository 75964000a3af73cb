// The one delay histogram: bounded memory, percentiles over runs of any length without keeping
// every sample. A layout fixes the buckets at compile time: kLinear buckets of kWidth from 0,
// then (when kOctaves > 0) every power of two split into 2^kSubBits buckets, which bounds the
// relative error of a percentile to 2^-kSubBits. Values past the last bucket land in it.
//
// Two ways to report a percentile are in use and kept apart, since their figures are printed:
//   kPercentClamped: p in (0, 100], rank ceil(p / 100 x count), the bucket's largest value but
//                    never above the exact maximum (the viewers' frame and packet delays);
//   kFractionUpperEdge: p in (0, 1], rank p x count rounded up (within 1e-6), the bucket's
//                    exclusive upper edge (the link emulator's queue delays).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace linkmodel {

enum class PercentileRule { kPercentClamped, kFractionUpperEdge };

// Nearest rank of the p-th percent of `count` samples, from 1 to count.
size_t nearestRank(uint64_t count, double p);

template <uint64_t kWidth, size_t kLinear, int kSubBits, int kOctaves, PercentileRule kRule>
class Histogram {
 public:
  static constexpr uint64_t kLinearLimit = kWidth * kLinear;
  static constexpr int kSubBuckets = 1 << kSubBits;
  static constexpr size_t kBuckets = kLinear + static_cast<size_t>(kSubBuckets) * kOctaves;

  Histogram() : buckets_(kBuckets, 0) {}

  void add(uint64_t value) {
    ++buckets_[bucketOf(value)];
    if (count_ == 0 || value < min_) min_ = value;
    if (value > max_) max_ = value;
    ++count_;
  }
  void reset() { *this = Histogram(); }

  uint64_t count() const { return count_; }
  uint64_t max() const { return max_; }
  uint64_t min() const { return count_ ? min_ : 0; }

  uint64_t percentile(double p) const {
    if (count_ == 0) return 0;
    uint64_t rank;
    if (kRule == PercentileRule::kPercentClamped) {
      rank = nearestRank(count_, p);
    } else {
      const int64_t r = static_cast<int64_t>(p * static_cast<double>(count_) + 0.999999);
      rank = r < 1 ? 1 : static_cast<uint64_t>(r);
    }
    uint64_t seen = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      seen += buckets_[b];
      if (seen >= rank) return report(bucketUpper(b));
    }
    return kRule == PercentileRule::kPercentClamped ? max_ : report(bucketUpper(kBuckets - 1));
  }

  static size_t bucketOf(uint64_t v) {
    if (v < kLinearLimit) return static_cast<size_t>(v / kWidth);
    if (kOctaves == 0) return kBuckets - 1;
    const int octave = floorLog2(v) - floorLog2(kLinearLimit);
    if (octave >= kOctaves) return kBuckets - 1;
    // The kSubBits bits below the leading one pick the sub-bucket.
    const uint64_t sub = (v >> shiftOf(octave)) - kSubBuckets;
    return kLinear + static_cast<size_t>(octave) * kSubBuckets + static_cast<size_t>(sub);
  }
  // The largest value bucket b holds.
  static uint64_t bucketUpper(size_t b) {
    if (b < kLinear) return (b + 1) * kWidth - 1;
    const size_t i = b - kLinear;
    const int octave = static_cast<int>(i / kSubBuckets);
    return ((kSubBuckets + i % kSubBuckets + 1) << shiftOf(octave)) - 1;
  }

 private:
  static int floorLog2(uint64_t v) {
    int r = 0;
    while (v >>= 1) ++r;
    return r;
  }
  static int shiftOf(int octave) { return octave + floorLog2(kLinearLimit) - kSubBits; }
  uint64_t report(uint64_t upper) const {
    if (kRule == PercentileRule::kFractionUpperEdge) return upper + 1;
    return upper < max_ ? upper : max_;
  }

  std::vector<uint64_t> buckets_;
  uint64_t count_ = 0;
  uint64_t max_ = 0;
  uint64_t min_ = 0;
};

// The nearest-rank percentile (p in (0, 100]) of `n` samples sorted in ascending order; 0 for none.
uint64_t exactPercentile(const uint64_t* sorted, size_t n, double p);

}  // namespace linkmodel
