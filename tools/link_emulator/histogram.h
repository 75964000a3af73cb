#pragma once

#include <cstdint>
#include <vector>

namespace linkemu {

// Delay histogram with 100 us bins up to 30 s (larger values land in the last bin), for
// percentiles over a whole run without keeping every sample.
class DelayHistogram {
 public:
  static constexpr int64_t kBinNs = 100000;
  static constexpr int kBins = 300000;

  DelayHistogram() : bins_(kBins, 0) {}

  void add(int64_t ns) {
    int64_t b = ns < 0 ? 0 : ns / kBinNs;
    if (b >= kBins) b = kBins - 1;
    ++bins_[static_cast<size_t>(b)];
    ++count_;
    if (ns > max_) max_ = ns;
  }

  int64_t count() const { return count_; }
  int64_t maxNs() const { return max_; }

  // The upper edge of the bin that holds the p-th fraction of the samples (0 < p <= 1); 0 when
  // empty.
  int64_t percentileNs(double p) const {
    if (count_ == 0) return 0;
    int64_t rank = static_cast<int64_t>(p * static_cast<double>(count_) + 0.999999);
    if (rank < 1) rank = 1;
    int64_t seen = 0;
    for (int b = 0; b < kBins; ++b) {
      seen += bins_[static_cast<size_t>(b)];
      if (seen >= rank) return (b + 1) * kBinNs;
    }
    return kBins * kBinNs;
  }

 private:
  std::vector<int64_t> bins_;
  int64_t count_ = 0;
  int64_t max_ = 0;
};

}  // namespace linkemu
