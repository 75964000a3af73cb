/*
 * Answers what one link direction can carry: the bits in an interval, when a packet finishes, the
 * rate for sizing a queue, and when a trace's opportunities fall. isTrace() selects the mode, so
 * setSteps clears the trace, while the trace setters leave the steps in place behind it. setSteps
 * and setTrace check their whole input before changing a member, and the lookups rely on the time
 * order and the positive period they enforce.
 */
#include "link_model/capacity.h"

#include <algorithm>
#include <cmath>

namespace linkmodel {

bool Capacity::setSteps(const std::vector<RateStep>& steps, std::string& err) {
  if (steps.empty() || steps[0].start_us != 0) {
    err = "the capacity schedule must start at time 0";
    return false;
  }
  for (size_t i = 1; i < steps.size(); ++i) {
    if (steps[i].start_us <= steps[i - 1].start_us) {
      err = "the capacity schedule must be in increasing time order";
      return false;
    }
  }
  steps_ = steps;
  trace_ = linkmodel::Trace();
  return true;
}

bool Capacity::setTrace(const std::vector<uint32_t>& times_ms, std::string& err) {
  if (times_ms.empty()) {
    err = "empty trace";
    return false;
  }
  for (size_t i = 1; i < times_ms.size(); ++i) {
    if (times_ms[i] < times_ms[i - 1]) {
      err = "times must not decrease (line " + std::to_string(i + 1) + ")";
      return false;
    }
  }
  // firstOpportunityAtOrAfter divides by this period, so it must not be 0.
  if (times_ms.back() == 0) {
    err = "the last time must be above 0 (it is the length of one repetition)";
    return false;
  }
  trace_ = linkmodel::Trace();
  trace_.times_ms.assign(times_ms.begin(), times_ms.end());
  trace_.period_ms = times_ms.back();
  return true;
}

bool Capacity::loadTrace(const std::string& path, std::string& err) {
  // Loading into a local object keeps the previous capacity when the file is rejected.
  linkmodel::Trace trace;
  if (!linkmodel::loadTrace(path, linkmodel::kScenarioTraceRules, &trace, &err)) return false;
  trace_ = std::move(trace);
  return true;
}

std::vector<uint64_t> Capacity::changeTimes() const {
  std::vector<uint64_t> out;
  if (isTrace()) return out;
  for (const RateStep& s : steps_) out.push_back(s.start_us);
  return out;
}

double Capacity::rateAt(uint64_t t_us) const {
  double r = steps_[0].bps;
  for (const RateStep& s : steps_) {
    if (s.start_us > t_us) break;
    r = s.bps;
  }
  return r;
}

double Capacity::bitsBetween(uint64_t a_us, uint64_t b_us) const {
  if (b_us <= a_us) return 0;
  if (isTrace()) {
    // Subtracting indices makes the interval half-open: an opportunity at a_us counts, one at b_us
    // does not.
    return static_cast<double>(firstOpportunityAtOrAfter(b_us) - firstOpportunityAtOrAfter(a_us)) *
           kOpportunityBytes * 8.0;
  }
  double bits = 0;
  for (size_t i = 0; i < steps_.size(); ++i) {
    uint64_t s = steps_[i].start_us;
    uint64_t e = i + 1 < steps_.size() ? steps_[i + 1].start_us : UINT64_MAX;
    uint64_t lo = std::max(s, a_us), hi = std::min(e, b_us);
    if (hi > lo && steps_[i].bps > 0) bits += steps_[i].bps * (hi - lo) * 1e-6;
  }
  return bits;
}

// Steps are searched backwards from t_us; if only zero rates came before, the first non-zero rate
// of the schedule is used. An unlimited step gives its negative rate, so callers must check the
// sign.
double Capacity::drainRateAt(uint64_t t_us) const {
  if (!isTrace()) {
    for (size_t i = steps_.size(); i-- > 0;) {
      if (steps_[i].start_us <= t_us && steps_[i].bps != 0) return steps_[i].bps;
    }
    for (const RateStep& s : steps_)
      if (s.bps != 0) return s.bps;
    return 0;
  }
  // Look back second by second for a second that had capacity.
  for (int back = 0; back < 60; ++back) {
    // Near time 0 the window is shorter than a second, so the bits are divided by its real length
    // below.
    uint64_t end = t_us > back * 1000000ULL ? t_us - back * 1000000ULL : 0;
    uint64_t start = end > 1000000 ? end - 1000000 : 0;
    if (end == start) break;
    double bits = bitsBetween(start, end);
    if (bits > 0) return bits * 1e6 / (end - start);
  }
  // With no opportunity in the seconds searched, the mean over one repetition stands in.
  return static_cast<double>(trace_.times_ms.size()) * kOpportunityBytes * 8.0 * 1000.0 /
         static_cast<double>(trace_.period_ms);
}

// Spends the packet's bits step by step. With 1 Mbit/s until 1 s, 0 until 3 s, then 2 Mbit/s, 1250
// bytes starting at 995000 send 5000 bits before the outage and the other 5000 in 2500 us after
// it, ending at 3002500.
uint64_t Capacity::finishTime(uint64_t start_us, int64_t bytes) const {
  double bits = bytes * 8.0;
  for (size_t i = 0; i < steps_.size(); ++i) {
    uint64_t e = i + 1 < steps_.size() ? steps_[i + 1].start_us : UINT64_MAX;
    if (e <= start_us) continue;
    uint64_t s = std::max(steps_[i].start_us, start_us);
    double r = steps_[i].bps;
    if (r < 0) return s;
    if (r == 0) continue;
    double need_us = bits / r * 1e6;
    // The last step has no end, so a positive rate there always finishes the packet.
    if (e == UINT64_MAX || s + need_us <= static_cast<double>(e)) {
      return s + static_cast<uint64_t>(std::ceil(need_us));
    }
    bits -= r * (e - s) * 1e-6;
  }
  return kNeverUs;
}

uint64_t Capacity::opportunityTimeUs(uint64_t k) const {
  return static_cast<uint64_t>(trace_.opportunityTime(static_cast<int64_t>(k), 1000));
}

uint64_t Capacity::firstOpportunityAtOrAfter(uint64_t t_us) const {
  // Opportunities fall on whole milliseconds, so rounding up loses none; t_ms 0 returns early
  // because t_ms - 1 would wrap.
  uint64_t t_ms = (t_us + 999) / 1000;
  if (t_ms == 0) return 0;
  const uint64_t n = trace_.times_ms.size();
  const uint64_t period_ms = static_cast<uint64_t>(trace_.period_ms);
  // Repetition c holds the times trace + c * period, within (c * period, (c + 1) * period]
  // except for leading zeros; t_ms - 1 picks the repetition whose range holds t_ms.
  uint64_t cycle = (t_ms - 1) / period_ms;
  uint64_t within = t_ms - cycle * period_ms;  // 1 .. period, never past the last entry
  // lower_bound gives the first of several equal times. For the trace 0, 5, 5, 10, t_us 10001
  // becomes 11 ms, cycle 1, within 1, and so index 4 + 1 = 5.
  auto it = std::lower_bound(trace_.times_ms.begin(), trace_.times_ms.end(),
                             static_cast<int64_t>(within));
  return cycle * n + static_cast<uint64_t>(it - trace_.times_ms.begin());
}

}  // namespace linkmodel
