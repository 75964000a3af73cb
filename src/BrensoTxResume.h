// The resume lever (-resume) of the sender's controller: after a feedback gap, back to the
// window and stream targets that worked before it.
//
// During a gap the measured throughput is zero, so the targets fall to their floor, and the
// stale queue and the losses of the gap cut the window when feedback returns; the path itself is
// usually as good as before. So the window and every stream's target at the last healthy
// feedback (queue delay below the target, no loss event for kResumeLossQuiet_us) are kept;
// after a gap, once the queue delay has stayed below the target for two round trips (the media
// queued during the gap arrives first, with its delay), the window and the targets go back up to
// them, and are halved if the queue delay rises above the target within kResumeGuard_us.
#pragma once

#include <cstdint>

#include "BrensoTxConstants.h"

class BrensoTx;

// After a resume, a queue delay above the target within this time halves what was resumed.
constexpr uint64_t kResumeGuard_us = 1000000;
// No remembering within this time of a loss event: the state before the episode is kept.
constexpr uint64_t kResumeLossQuiet_us = 1000000;

class ResumeAfterGap {
 public:
  // At every media frame of a stream, before the stream records it: lastFrameT_us is the
  // stream's previous frame (0: none). A camera that was silent for more than kFeedbackGap_us
  // caused the feedback gap itself, and the other flows may have the path now.
  void onMediaFrame(uint64_t now, uint64_t lastFrameT_us);
  // At every window update, after the window's reaction to it (tx.lastCwndUpdateT_us still
  // holds the previous update's time): remembers, resumes after a gap, backs off within the
  // guard time.
  void onWindowUpdate(uint64_t now, BrensoTx& tx);

  int cwnd = 0;  // the window at the last healthy feedback; 0: nothing remembered
  // Each stream's target at the last healthy feedback, by the controller's stream slot.
  float bitrate[kMaxStreams] = {};
  bool pending = false;        // a gap was seen; waiting for the queue to drain
  uint64_t drainedT_us = 0;    // since when the queue delay is below the target; 0: not
  uint64_t gapStartT_us = 0;   // the last feedback before the gap
  uint64_t guardEndT_us = 0;   // a queue delay rise before this halves what was resumed
  uint64_t mediaBackT_us = 0;  // the latest frame of any stream after a silence of its own

 private:
  void resumeOnceDrained(uint64_t now, bool drained, BrensoTx& tx);
  void halveWhatWasResumed(BrensoTx& tx);
  void remember(const BrensoTx& tx);
};
