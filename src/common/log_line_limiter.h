// A bound on the lines a program prints on input from outside (a spoofed log packet, a camera
// that changes its SSRC with every packet): a flood of such input must not fill a terminal or a
// log file. Lines beyond a rate on average, with bursts up to a number of lines, are left out,
// and the number left out is told once printing resumes.
#pragma once

#include <cstdint>

class LogLineLimiter {
 public:
  LogLineLimiter(int linesPerSecond, int burstLines)
      : costPerLine_us_(1000000 / static_cast<uint64_t>(linesPerSecond)),
        cap_us_(static_cast<uint64_t>(burstLines) * costPerLine_us_),
        budget_us_(cap_us_) {}

  // True when a line arriving at now_us (microseconds, the caller's clock) may be printed.
  bool allow(uint64_t now_us) {
    // The budget grows with the time passed, up to a burst; a step back of the clock adds nothing.
    if (started_ && now_us > lastT_us_) {
      const uint64_t grown = budget_us_ + (now_us - lastT_us_);
      budget_us_ = grown > cap_us_ || grown < budget_us_ ? cap_us_ : grown;
    }
    if (!started_ || now_us > lastT_us_) lastT_us_ = now_us;
    started_ = true;
    if (budget_us_ < costPerLine_us_) {
      suppressed_++;
      return false;
    }
    budget_us_ -= costPerLine_us_;
    return true;
  }

  // The lines refused since the last call; 0 when none were.
  int takeSuppressed() {
    const int n = suppressed_;
    suppressed_ = 0;
    return n;
  }

 private:
  uint64_t costPerLine_us_;
  uint64_t cap_us_;
  uint64_t budget_us_;
  uint64_t lastT_us_ = 0;
  bool started_ = false;
  int suppressed_ = 0;
};
