#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace linkemu {

// Bytes that one delivery opportunity of a trace may carry.
constexpr int kTraceOpportunityBytes = 1500;

// A capacity trace: one delivery opportunity per entry, at its time in milliseconds from the start,
// repeating with a period equal to the last entry's time (so a file holding only "1" is one
// opportunity per millisecond, 12 Mbit/s).
struct Trace {
  std::string name;
  std::vector<int64_t> times_ms;
  int64_t period_ms = 0;

  // Time in ns (from the trace's start) of opportunity g, counting on across repetitions.
  int64_t opportunityTimeNs(int64_t g) const;
  // Mean capacity in bit/s over one period.
  double meanRateBps() const;
};

// Parses trace text. On failure returns false with "NAME:LINE: reason" in *error.
bool parseTrace(const std::string& text, const std::string& name, Trace* out, std::string* error);
bool loadTrace(const std::string& path, Trace* out, std::string* error);

}  // namespace linkemu
