#include "BrensoTxResume.h"

#include <algorithm>

#include "BrensoTx.h"

void ResumeAfterGap::onMediaFrame(uint64_t now, uint64_t lastFrameT_us) {
  if (lastFrameT_us != 0 && now - lastFrameT_us > kFeedbackGap_us) {
    mediaBackT_us = std::max(mediaBackT_us, now);
  }
}

void ResumeAfterGap::onWindowUpdate(uint64_t now, BrensoTx& tx) {
  const bool drained = tx.queueDelay < tx.queueDelayTarget;
  if (tx.isFeedbackGap(now) && cwnd > 0) {
    pending = true;
    drainedT_us = 0;
    gapStartT_us = tx.lastCwndUpdateT_us;
  }
  if (pending) {
    resumeOnceDrained(now, drained, tx);
    return;
  }
  if (now < guardEndT_us) {
    if (!drained) halveWhatWasResumed(tx);
    return;
  }
  if (drained && now - tx.lastLossEventT_us > kResumeLossQuiet_us) remember(tx);
}

void ResumeAfterGap::resumeOnceDrained(uint64_t now, bool drained, BrensoTx& tx) {
  // A camera that paused: the silence was ours, and the others may have the path now.
  if (mediaBackT_us > gapStartT_us) {
    pending = false;
    return;
  }
  if (!drained) {
    drainedT_us = 0;
    return;
  }
  if (drainedT_us == 0) drainedT_us = now;
  // Two round trips: the first feedback after the gap can report a short queue before the media
  // that waited through the gap arrives with its delay (one round trip resumed too early when
  // little was queued before the gap, and the guard then halved it).
  if (now - drainedT_us < 2 * tx.sRtt_us) return;
  tx.cwnd = std::max(tx.cwnd, cwnd);
  for (int i = 0; i < tx.nStreams; i++) {
    BrensoTx::Stream* s = tx.streams[i];
    s->targetBitrate = std::max(s->targetBitrate, s->clampToLimits(bitrate[i]));
  }
  pending = false;
  guardEndT_us = now + kResumeGuard_us;
}

void ResumeAfterGap::halveWhatWasResumed(BrensoTx& tx) {
  // The path is not what it was: give half back at once.
  tx.cwnd /= 2;
  for (int i = 0; i < tx.nStreams; i++) {
    BrensoTx::Stream* s = tx.streams[i];
    s->targetBitrate = s->clampToLimits(s->targetBitrate / 2);
  }
  guardEndT_us = 0;
}

void ResumeAfterGap::remember(const BrensoTx& tx) {
  cwnd = tx.cwnd;
  for (int i = 0; i < tx.nStreams; i++) bitrate[i] = tx.streams[i]->targetBitrate;
}
