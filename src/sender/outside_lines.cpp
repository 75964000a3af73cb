/*
 * Passes each line through a shared rate limit under one mutex, counts the refused ones, and
 * reports that count before the next line let through or on a flush.
 */
#include "sender/outside_lines.h"

#include "common/clock.h"

std::string OutsideLineGate::leftOutLine() {
  char text[120];
  std::snprintf(text, sizeof text, "(%d line%s on camera input left out: more than %d a second)\n",
                leftOut_, leftOut_ == 1 ? "" : "s", kOutsideLinesPerSecond);
  // The count starts over here, so callers ask allow() first; otherwise a refused report would
  // lose it.
  leftOut_ = 0;
  return text;
}

bool OutsideLineGate::allow(uint64_t now_us) {
  const bool allowed = limiter_.allow(now_us);
  limiter_.takeSuppressed();  // the gate counts what it leaves out itself
  return allowed;
}

std::string OutsideLineGate::take(const std::string& line, uint64_t now_us) {
  if (!allow(now_us)) {
    leftOut_++;
    return "";
  }
  if (leftOut_ == 0) return line + "\n";
  // The line on those left out is a line of the bound too.
  const std::string leftOut = leftOutLine();
  if (allow(now_us)) return leftOut + line + "\n";
  // With 7 left out and room for one line, the report of 7 is printed and this line starts the
  // next count.
  leftOut_ = 1;
  return leftOut;
}

std::string OutsideLineGate::flush(uint64_t now_us) {
  if (leftOut_ == 0) return "";
  return allow(now_us) ? leftOutLine() : "";
}

void OutsideLines::write(const std::string& text) {
  if (text.empty()) return;
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

void OutsideLines::print(const std::string& line) {
  if (line.empty()) return;
  // The clock is read under the lock too, so times reach the gate in calling order.
  std::lock_guard<std::mutex> lock(mutex_);
  write(gate_.take(line, getTimeInUs()));
}

void OutsideLines::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  write(gate_.flush(getTimeInUs()));
}
