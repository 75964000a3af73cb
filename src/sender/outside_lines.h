// The sender's lines on input from outside (the cameras' packets and answers): whatever a camera
// or a stranger at its address sends, at most kOutsideLinesPerSecond such lines a second reach
// standard error, and a line tells how many were left out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/log_line_limiter.h"

constexpr int kOutsideLinesPerSecond = 10;
constexpr int kOutsideLineBurst = 10;

// Which lines are printed; one caller at a time.
class OutsideLineGate {
 public:
  // The text to print for line (without newline) arriving at now_us: the line with a newline,
  // after a line on those left out since the last printed one; empty when it is left out.
  std::string take(const std::string& line, uint64_t now_us);
  // The line on lines left out, when some were and the bound allows a line at now_us; else
  // empty. Called now and then, so that the count is told also when the flood ends.
  std::string flush(uint64_t now_us);

 private:
  bool allow(uint64_t now_us);
  std::string leftOutLine();
  LogLineLimiter limiter_{kOutsideLinesPerSecond, kOutsideLineBurst};
  int leftOut_ = 0;
};

// The gate for all the sender's threads, printing to a stream; each call reads the programs'
// clock, so that every thread's lines count against the one bound.
class OutsideLines {
 public:
  explicit OutsideLines(std::FILE* out) : out_(out) {}
  // line without newline; an empty line prints nothing.
  void print(const std::string& line);
  void flush();

 private:
  void write(const std::string& text);
  std::FILE* out_;
  std::mutex mutex_;
  OutsideLineGate gate_;
};
