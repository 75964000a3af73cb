// Accounting of decoded pictures by the frame number and capture time read from each picture:
// decoded frame rate, frames that never came out of the decoder, broken pictures (whose code no
// longer reads, as after a loss the decoder conceals with stale or smeared blocks) and the delay
// from capture to decoded picture.
#pragma once

#include <cstdint>

#include "delay_histogram.h"

namespace tools {

class FrameTracker {
 public:
  // A frame number this far beyond the last one is taken for a restarted camera, not a loss.
  static constexpr uint32_t kMaxFrameJump = 3000;

  // One decoded picture at wall-clock time now_ms (low 32 bits of milliseconds, like the code);
  // codeRead false means the picture's code did not read (frameNumber is then ignored).
  // Returns the picture's delay in microseconds, or -1 when it has none (broken picture).
  int64_t onPicture(bool codeRead, uint32_t frameNumber, uint32_t captureTime_ms, uint32_t now_ms);

  uint64_t decoded() const { return decoded_; }
  uint64_t lost() const { return lost_; }  // frame numbers skipped, less the broken pictures
  uint64_t broken() const { return broken_; }
  uint64_t stale() const { return stale_; }  // pictures repeating or older than the newest one
  const DelayHistogram& delay() const { return delay_; }

 private:
  bool started_ = false;
  uint32_t newest_ = 0;
  uint64_t decoded_ = 0;
  uint64_t lost_ = 0;
  uint64_t broken_ = 0;
  uint64_t stale_ = 0;
  uint64_t brokenSinceGood_ = 0;
  DelayHistogram delay_;  // microseconds, in steps of 1000
};

}  // namespace tools
