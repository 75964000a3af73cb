#include "frame_tracker.h"

namespace tools {

int64_t FrameTracker::onPicture(bool codeRead, uint32_t frameNumber, uint32_t captureTime_ms,
                                uint32_t now_ms) {
  ++decoded_;
  if (!codeRead) {
    ++broken_;
    ++brokenSinceGood_;
    return -1;
  }
  // Milliseconds wrap at 2^32 (49 days); the difference is taken modulo 2^32 and a capture time
  // "in the future" (clock step) counts as zero.
  int32_t d = static_cast<int32_t>(now_ms - captureTime_ms);
  const uint64_t delay_us = d > 0 ? static_cast<uint64_t>(d) * 1000u : 0u;
  delay_.add(delay_us);
  const uint64_t broken = brokenSinceGood_;
  brokenSinceGood_ = 0;
  if (!started_) {
    started_ = true;
    newest_ = frameNumber;
    return static_cast<int64_t>(delay_us);
  }
  uint32_t step = frameNumber - newest_;
  if (step == 0 || step > 0x80000000u) {
    ++stale_;
    return static_cast<int64_t>(delay_us);
  }
  // The broken pictures in between were (some of) the frames skipped: they came out, damaged.
  if (step <= kMaxFrameJump && step - 1 > broken) lost_ += step - 1 - broken;
  newest_ = frameNumber;
  return static_cast<int64_t>(delay_us);
}

}  // namespace tools
