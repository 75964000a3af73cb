// A capacity trace: one delivery opportunity of up to kTraceOpportunityBytes per entry, at its time
// in milliseconds from the trace's start, repeating with a period equal to the last entry's time
// (so a file holding only "1" is one opportunity per millisecond, 12 Mbit/s).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace linkmodel {

constexpr int kTraceOpportunityBytes = 1500;

struct Trace {
  std::string name;
  std::vector<int64_t> times_ms;
  int64_t period_ms = 0;

  // Time (from the trace's start, in units of which a millisecond holds ticksPerMs) of
  // opportunity k, counting on across repetitions.
  int64_t opportunityTime(int64_t k, int64_t ticksPerMs) const {
    const int64_t n = static_cast<int64_t>(times_ms.size());
    return ((k / n) * period_ms + times_ms[static_cast<size_t>(k % n)]) * ticksPerMs;
  }
  // Mean capacity in bit/s over one period.
  double meanRateBps() const {
    return static_cast<double>(times_ms.size()) * kTraceOpportunityBytes * 8.0 /
           (static_cast<double>(period_ms) / 1000.0);
  }
};

// What a trace file may hold and how a fault is worded. Every fault names the file and the line
// ("NAME:LINE: reason"; faults of the whole file say line 0, or no line in the short wording).
struct TraceRules {
  bool skipBlankLines = false;  // else a blank line is a fault
  bool trailingBlanks = true;   // spaces and tabs after the number
  int64_t maxMs = 24LL * 3600 * 1000;
  enum Wording { kExplained, kShort } wording = kExplained;
};

// The simulator's scenarios: blank lines skipped, the number alone, 32-bit times.
constexpr TraceRules kScenarioTraceRules{true, false, 0xFFFFFFFFLL, TraceRules::kShort};
// The link emulator's settings: every line a time, at most a day per period.
constexpr TraceRules kEmulatorTraceRules{};

bool parseTrace(const std::string& text, const std::string& name, const TraceRules& rules,
                Trace* out, std::string* error);
bool loadTrace(const std::string& path, const TraceRules& rules, Trace* out, std::string* error);

// Reads a whole file; false when it cannot be opened (for loaders of other line formats).
bool readFile(const std::string& path, std::string* text);

}  // namespace linkmodel
