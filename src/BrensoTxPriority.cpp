// Stream priorities and activity: run-time priority changes, the rebalancing of targets by lost
// credit under a rising delay trend, and the hand-over of a silent stream's bit rate.
#include <algorithm>
#include <cstdint>

#include "BrensoTx.h"

namespace {

// Priority adjustments look at about one second of credit losses.
constexpr uint64_t kAdjustPrioritiesInterval_us = 1000000;
// Delay trend above which the targets are rebalanced (and a priority change moves the target
// at once instead of leaving it to rate control).
constexpr double kPriorityTrendLimit = 0.02;
constexpr float kPriorityCutFactor = 0.9f;
// Credit losses are cleared only while the controller is polled regularly; after a longer
// silence they are kept for the next adjustment.
constexpr uint64_t kCreditLostClearWindow_us = 20000000;
// A stream without media for this long is inactive.
constexpr uint64_t kInactiveTime_us = 1000000;

}  // namespace

void BrensoTx::setTargetPriority(uint32_t ssrc, float priority) {
  Stream* stream = getStream(ssrc);
  // A priority that is not positive would make the credit gain of the other streams
  // infinite; such a call is ignored.
  if (stream == nullptr || !(priority > 0.0f)) {
    return;
  }
  if (double(queueDelayTrend) > kPriorityTrendLimit) {
    stream->targetBitrate =
        stream->clampToLimits(stream->targetBitrate * (priority / stream->targetPriority));
  }
  stream->targetPriority = priority;
  stream->targetPriorityInv = 1.0f / priority;
}

void BrensoTx::adjustPriorities(uint64_t time_us) {
  if (nStreams == 1) {
    return;
  }
  if (time_us - lastAdjustPrioritiesT_us < kAdjustPrioritiesInterval_us) {
    return;
  }
  if (double(queueDelayTrend) > kPriorityTrendLimit) {
    // Summed in 64 bits: each counter saturates at the 32-bit limit, their sum need not.
    int64_t totalLost = 0;
    int nActive = 0;
    for (int i = 0; i < nStreams; i++) {
      totalLost += streams[i]->creditLost;
      if (streams[i]->isActive) {
        nActive++;
      }
    }
    if (nActive < 2) {
      return;
    }
    const int64_t avgLost = totalLost / nActive;
    // Streams that lost less credit than the average used their share; if their coder also
    // falls short of its target, the target is too high for the shared path.
    for (int i = 0; i < nStreams; i++) {
      Stream* s = streams[i];
      if (s->isActive && s->creditLost < avgLost && s->targetBitrate > s->rateRtp) {
        s->targetBitrate = std::max(s->minBitrate, kPriorityCutFactor * s->targetBitrate);
      }
    }
    for (int i = 0; i < nStreams; i++) {
      streams[i]->creditLost = 0;
    }
    lastAdjustPrioritiesT_us = time_us;
  }
  if (time_us - lastAdjustPrioritiesT_us < kCreditLostClearWindow_us) {
    for (int i = 0; i < nStreams; i++) {
      streams[i]->creditLost = 0;
    }
    lastAdjustPrioritiesT_us = time_us;
  }
}

void BrensoTx::determineActiveStreams(uint64_t time_us) {
  float surplus = 0.0f;
  float sumPriority = 0.0f;
  bool anyStopped = false;
  for (int i = 0; i < nStreams; i++) {
    Stream* s = streams[i];
    if (s->isActive && time_us - s->lastFrameT_us > kInactiveTime_us) {
      s->isActive = false;
      surplus += s->targetBitrate;
      s->targetBitrate = s->minBitrate;
      anyStopped = true;
    } else {
      sumPriority += s->targetPriority;
    }
  }
  if (!anyStopped) {
    return;
  }
  // The silent streams' bit rate goes to the active ones in proportion to priority.
  for (int i = 0; i < nStreams; i++) {
    Stream* s = streams[i];
    if (s->isActive) {
      s->targetBitrate =
          std::min(s->maxBitrate, s->targetBitrate + s->targetPriority * surplus / sumPriority);
    }
  }
}
