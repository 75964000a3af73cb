// Capacity of one link direction over time: a schedule of constant-rate steps
// or a delivery-opportunity trace (one line per 1500-byte opportunity, its time
// in ms from the start, the file repeating when it ends).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link_model/trace.h"

namespace linkmodel {

// "No event scheduled" on the microsecond clock of a Capacity.
constexpr uint64_t kNeverUs = UINT64_MAX;

struct RateStep {
  uint64_t start_us;
  double bps;  // < 0: unlimited
};

class Capacity {
 public:
  static constexpr int kOpportunityBytes = linkmodel::kTraceOpportunityBytes;

  Capacity() { steps_.push_back({0, -1.0}); }
  // Steps must start at 0 and be in increasing time order.
  bool setSteps(const std::vector<RateStep>& steps, std::string& err);
  // Loads a trace; on failure err names the file, the line and the reason.
  bool loadTrace(const std::string& path, std::string& err);
  // Trace from memory (times in ms), for tests.
  bool setTrace(const std::vector<uint32_t>& times_ms, std::string& err);

  bool isTrace() const { return !trace_.times_ms.empty(); }
  bool isUnlimited() const { return !isTrace() && steps_.size() == 1 && steps_[0].bps < 0; }
  const std::vector<RateStep>& steps() const { return steps_; }
  // Times at which the capacity changes (schedule only; a trace varies all the time).
  std::vector<uint64_t> changeTimes() const;

  // Capacity in bits offered during [a, b); unlimited links report 0.
  double bitsBetween(uint64_t a_us, uint64_t b_us) const;
  // Nominal rate now in bit/s (for a trace, the last second's opportunities);
  // when that is 0 (an outage), the last non-zero rate before it, so that a
  // queue limit given in milliseconds keeps a sensible size in bytes.
  double drainRateAt(uint64_t t_us) const;

  // Rate schedule: the time at which `bytes` that start service at `start_us`
  // have been sent; kNeverUs when the capacity stays 0 for ever.
  uint64_t finishTime(uint64_t start_us, int64_t bytes) const;

  // Trace: time of opportunity k (0, 1, 2, ... across repetitions), and the
  // index of the first opportunity at or after t.
  uint64_t opportunityTimeUs(uint64_t k) const;
  uint64_t firstOpportunityAtOrAfter(uint64_t t_us) const;

 private:
  double rateAt(uint64_t t_us) const;
  std::vector<RateStep> steps_;
  linkmodel::Trace trace_;
};

}  // namespace linkmodel
