// What the link emulator reports at the end of a run: per direction the packets, drops, marks,
// rates and queue delays, the lateness of its own timer, write errors and CPU time, as
// KEY=VALUE lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link_direction.h"

namespace linkemu {

// How late the timer woke the loop: 1 us bins up to 100 ms (later wake-ups land in the last).
class TimerLateness {
 public:
  void add(int64_t lateNs);
  // The upper edge of the bin that holds the share p (0 to 1) of the wake-ups; 0 without any.
  int64_t percentileNs(double p) const;
  int64_t maxNs() const { return maxNs_; }

 private:
  static constexpr int kBins = 100000;
  std::vector<int64_t> bins_ = std::vector<int64_t>(kBins, 0);
  int64_t count_ = 0;
  int64_t maxNs_ = 0;
};

struct RunTotals {
  const LinkDirection* up = nullptr;
  const LinkDirection* down = nullptr;
  const TimerLateness* lateness = nullptr;
  int64_t writeErrors = 0;
  double wallS = 0;  // length of the run
};

// The summary lines, with the process's CPU time read now.
std::string summaryText(const RunTotals& totals);

// Prints the summary on standard error and, when path is not empty, writes it to that file.
void reportSummary(const std::string& text, const std::string& path);

}  // namespace linkemu
