// Congestion window update: delay bookkeeping, pacing, window validation, queue delay target
// adaptation, and the window's reaction to congestion events and to the queue delay.
//
// Byte counts and the window are signed 32-bit; products and ratios are single precision unless
// a comment says double, and floats become integers by truncation toward zero.
#include <algorithm>
#include <cmath>

#include "BrensoTx.h"

namespace {

// Above this summed stream rate the window may grow by at most 25 % more than the streams
// carried over the elapsed time; below it (start-up, tiny rates) it grows by 2 mss.
constexpr float kIncrementRateLimit = 100000.0f;  // bit/s
constexpr float kIncrementHeadroom = 1.25f;
// Pacing only pays once a queue starts to form.
constexpr float kPacingQueueDelayFraction = 0.02f;
constexpr double kMinPacingRtt = 0.001;  // s
// Trend above which fast start ends and congestion counts as detected.
constexpr double kFastStartTrendLimit = 0.2;
// Trend below which a short round trip lets the window floor apply.
constexpr double kShortRttTrendLimit = 0.1;
constexpr float kShortRtt = 0.01f;               // s
constexpr float kMinCapForValidation = 5000.0f;  // bytes
constexpr uint64_t kFastStartRearm_us = 5000000;
// The steady-link target: how long the link must be steady before the target falls, how long
// its glide to the floor takes, and the queue delay (x the configured target) that ends it.
constexpr uint64_t kSteadyHold_us = 1000000;
constexpr float kSteadyGlide_s = 2.0f;
constexpr float kSteadyRise = 1.2f;
// The sent rate stays within this factor either way of its value at the spell's start.
constexpr float kSteadyRateBand = 1.25f;
// A queue shorter than this share of the floor leaves capacity unused: the link is not steady.
constexpr float kSteadySpare = 0.25f;

}  // namespace

void BrensoTx::updateCwnd(uint64_t time) {
  const bool gap = lastCwndUpdateT_us != 0 && time - lastCwndUpdateT_us > kFeedbackGap_us;
  const float increment = cwndIncrement(time);
  // Queue delay extremes, base-delay refresh and the smoothed queue delay fraction.
  updateQueueDelayStatistics(time);
  if (steadyTargetFloor > 0.0f && steadyTargetFloor < queueDelayTargetMin) {
    lowerTargetWhileSteady(time);
  }
  if (time - lastQueueDelayFractionHistT_us > kQueueDelayFractionHistInterval_us) {
    runCwndPeriodicBlock(time);
  }
  // How far the queue delay lies below (positive) or above the target.
  const float offTarget = (queueDelayTarget - queueDelay) / queueDelayTarget;
  // One reaction per update; a loss goes before a CE mark, which then waits one update.
  if (lossEvent) {
    reduceCwnd(time, saturateToInt(lossBeta * cwnd));
    lossEvent = false;
  } else if (ecnCeEvent) {
    reduceCwnd(time, isL4s ? saturateToInt((1.0f - l4sAlpha / 2) * cwnd)
                           : saturateToInt(ecnCeBeta * cwnd));
    ecnCeEvent = false;
  } else {
    updateLossEventRate(time);
    if (inFastStart) {
      growInFastStart(increment);
    } else {
      adjustCwndToQueueDelay(time, offTarget, increment);
    }
  }
  if (resumeAfterGap) resumeAfterFault(time, gap);
  if (tolerateRandomLoss) trackLossFreeRate(time);
  boundCwnd();
  markCongestionOrRearmFastStart(time);
  bytesNewlyAcked = 0;
}

float BrensoTx::cwndIncrement(uint64_t time) {
  // Elapsed time and the largest increment the measured throughput justifies.
  float dT = 0.001f;
  if (lastCwndUpdateT_us == 0) {
    lastCwndUpdateT_us = time;
  } else {
    dT = float(time - lastCwndUpdateT_us) * 1e-6f;
    // A setting of the sender's low-delay options: the first feedback after a gap re-arms
    // fast start at once instead of after five quiet seconds.
    if (fastStartAfterGap && time - lastCwndUpdateT_us > kFeedbackGap_us) {
      inFastStart = true;
      fastStartRearmed = true;
      lastCongestionDetectedT_us = time;
    }
  }
  if (sumMaxRate > kIncrementRateLimit) {
    return std::min(float(bytesNewlyAcked), sumMaxRate * kIncrementHeadroom * dT / 8);
  }
  return float(2 * mss);
}

void BrensoTx::runCwndPeriodicBlock(uint64_t time) {
  updatePaceInterval();
  sampleQueueDelayHistories(time);
  updateMaxBytesInFlight();
  if (enableSbd) {
    queueDelayNormHist[queueDelayNormHistPtr] = queueDelay / queueDelayTargetMin;
    queueDelayNormHistPtr = (queueDelayNormHistPtr + 1) % kQueueDelayNormHistSize;
    computeSbd();
    adaptQueueDelayTarget();
  }
  lastQueueDelayFractionHistT_us = time;
}

void BrensoTx::updatePaceInterval() {
  // One full-size packet at 1.5 times the rate the window allows over a round trip, blended
  // toward the measured transmitted rate.
  paceInterval = 0.0f;
  if (queueDelayFractionAvg > kPacingQueueDelayFraction || isL4s) {
    const double windowRate =
        (1.0 - double(blendFactor)) * cwnd * 8 / std::max(kMinPacingRtt, double(sRtt));
    const float rate = float(windowRate + blendFactor * rateTransmittedAvg);
    const float paceRate = std::max(kMinimumBandwidth, rate) * kPacketPacingHeadRoom;
    paceInterval = std::max(kMinPaceInterval, mss * 8 / paceRate);
  }
  paceInterval_us = uint64_t(paceInterval * 1000000.0f);
}

void BrensoTx::updateMaxBytesInFlight() {
  // Window validation cap: the peak bytes in flight of the remembered seconds while the queue
  // delay is flat, moving toward their averages as the trend rises.
  const int high = std::max(bytesInFlightMaxCur, maxBytesInFlightHi);
  const int low = std::max(bytesInFlight, maxBytesInFlightLo);
  const float w = std::max(queueDelayTrend, blendFactor);
  maxBytesInFlight = (high * (1.0f - w) + low * w) * kMaxBytesInFlightHeadRoom;
}

void BrensoTx::adaptQueueDelayTarget() {
  // A flow that shares its bottleneck with queue-building flows sees a high, steady normalised
  // delay and regular losses; it raises its target so as not to starve.
  const float target = queueDelayTargetMin * (queueDelayNormAvgSh + std::sqrt(queueDelayNormVar));
  if (double(lossEventRate) > 0.002 && queueDelayNormAvgSh > 0.5f &&
      double(queueDelayNormVar) < 0.2) {
    queueDelayTarget = std::min(kQueueDelayTargetMax, 1.5f * target);
  } else if (double(queueDelayNormVar) < 0.2 && double(queueDelayNormSkew) < 0.05) {
    queueDelayTarget = std::max(queueDelayTargetMin, std::min(kQueueDelayTargetMax, target));
  } else if (queueDelayTarget > target) {
    queueDelayTarget = std::max(queueDelayTargetMin, std::max(0.99f * queueDelayTarget, target));
  } else {
    queueDelayTarget = std::max(queueDelayTargetMin, 0.999f * queueDelayTarget);
  }
}

void BrensoTx::lowerTargetWhileSteady(uint64_t time) {
  // Seen before this update's reaction clears the events.
  const bool rateMoved = rateTransmittedAvg > kSteadyRateBand * steadyRate ||
                         rateTransmittedAvg * kSteadyRateBand < steadyRate;
  const bool upset = lossEvent || ecnCeEvent || inFastStart || nStreams != steadyStreams ||
                     queueDelay > kSteadyRise * queueDelayTargetMin || rateMoved ||
                     queueDelay < kSteadySpare * steadyTargetFloor;
  if (upset || steadySinceT_us == 0) {
    queueDelayTarget = queueDelayTargetMin;
    steadySinceT_us = time;
    steadyLastT_us = time;
    steadyStreams = nStreams;
    steadyRate = rateTransmittedAvg;
    return;
  }
  if (time - steadySinceT_us < kSteadyHold_us) {
    steadyLastT_us = time;
    return;
  }
  // The glide starts when the hold ends, not at the last update within it.
  const float dT = float(time - std::max(steadyLastT_us, steadySinceT_us + kSteadyHold_us)) * 1e-6f;
  const float step = (queueDelayTargetMin - steadyTargetFloor) * dT / kSteadyGlide_s;
  queueDelayTarget = std::max(steadyTargetFloor, queueDelayTarget - step);
  steadyLastT_us = time;
}

void BrensoTx::reduceCwnd(uint64_t time, int reduced) {
  cwnd = std::max(cwndMin, reduced);
  lastCongestionDetectedT_us = time;
  inFastStart = false;
  wasLossEvent = true;
}

void BrensoTx::updateLossEventRate(uint64_t time) {
  // Share of round trips with a window reduction.
  if (time - lastLossEventRateT_us > sRtt_us) {
    lossEventRate = 0.99f * lossEventRate;
    if (wasLossEvent) {
      lossEventRate += 0.01f;
    }
    wasLossEvent = false;
    lastLossEventRateT_us = time;
  }
}

void BrensoTx::growInFastStart(float increment) {
  const float limit =
      firstStartQueueLimit > 0.0f && !fastStartRearmed ? firstStartQueueLimit : fastStartQueueLimit;
  if (limit > 0.0f && queueDelay > limit) {
    inFastStart = false;
  } else if (double(queueDelayTrend) < kFastStartTrendLimit) {
    // Grow only while the window is in use.
    if (bytesInFlight * 1.5f + bytesNewlyAcked > cwnd) {
      cwnd = saturateToInt(cwnd + increment);
    }
  } else {
    inFastStart = false;
  }
}

void BrensoTx::adjustCwndToQueueDelay(uint64_t time, float offTarget, float increment) {
  if (offTarget > 0.0f) {
    if (bytesInFlight * 1.2f + bytesNewlyAcked > cwnd) {
      cwnd = saturateToInt(double(cwnd) +
                           saturateToInt(gainUp * offTarget * increment * mss / cwnd + 0.5f));
    }
    return;
  }
  // At most a quarter of the window; the bound is applied before the conversion, which a huge
  // queue delay would otherwise overflow.
  const float wanted = -gainDown * offTarget * bytesNewlyAcked * mss / cwnd;
  const int decrease = wanted < float(cwnd / 4) ? saturateToInt(wanted) : cwnd / 4;
  cwnd -= decrease;
  // At very low rates the window alone reacts too slowly; cut the targets by the same fraction.
  float sumRate = 0.0f;
  for (int i = 0; i < nStreams; i++) {
    sumRate += streams[i]->getMaxRate();
  }
  if (sumRate < kIncrementRateLimit) {
    const float f = float(decrease) / float(cwnd);
    for (int i = 0; i < nStreams; i++) {
      Stream* s = streams[i];
      // Floor last: with limits the wrong way round this cut keeps the minimum, unlike
      // Stream::clampToLimits.
      s->targetBitrate =
          std::max(s->minBitrate, std::min(s->maxBitrate, s->targetBitrate * (1.0f - f)));
    }
  }
  lastCongestionDetectedT_us = time;
}

void BrensoTx::resumeAfterFault(uint64_t time, bool gap) {
  // During a gap the measured throughput is zero, so the targets fall to their floor, and the
  // stale queue and the losses of the gap cut the window when feedback returns; the path itself
  // is usually as good as before. So what worked before the gap is resumed once the queue has
  // drained, instead of climbing from the floor.
  const bool drained = queueDelay < queueDelayTarget;
  if (gap && resumeCwnd > 0) {
    resumePending = true;
    resumeDrainedT_us = 0;
    resumeGapStartT_us = lastCwndUpdateT_us;
  }
  if (resumePending) {
    for (int i = 0; i < nStreams; i++) {
      // A camera that paused: the silence was ours, and the others may have the path now.
      if (streams[i]->mediaBackT_us > resumeGapStartT_us) resumePending = false;
    }
    if (!resumePending) return;
    if (!drained) {
      resumeDrainedT_us = 0;
      return;
    }
    if (resumeDrainedT_us == 0) resumeDrainedT_us = time;
    // Two round trips: the first feedback after the gap can report a short queue before the
    // media that waited through the gap arrives with its delay (one round trip resumed too early
    // when little was queued before the gap, and the guard then halved it).
    if (time - resumeDrainedT_us < 2 * sRtt_us) return;
    cwnd = std::max(cwnd, resumeCwnd);
    for (int i = 0; i < nStreams; i++) {
      Stream* s = streams[i];
      s->targetBitrate = std::max(s->targetBitrate, s->clampToLimits(s->resumeBitrate));
    }
    resumePending = false;
    resumeGuardEndT_us = time + kResumeGuard_us;
    return;
  }
  if (time < resumeGuardEndT_us) {
    if (!drained) {
      // The path is not what it was: give half back at once.
      cwnd /= 2;
      for (int i = 0; i < nStreams; i++) {
        Stream* s = streams[i];
        s->targetBitrate = s->clampToLimits(s->targetBitrate / 2);
      }
      resumeGuardEndT_us = 0;
    }
    return;
  }
  if (drained && time - lastLossEventT_us > kResumeLossQuiet_us) {
    resumeCwnd = cwnd;
    for (int i = 0; i < nStreams; i++) streams[i]->resumeBitrate = streams[i]->targetBitrate;
  }
}

void BrensoTx::boundCwnd() {
  // Window validation.
  if (maxBytesInFlight > kMinCapForValidation) {
    cwnd = std::min(cwnd, saturateToInt(maxBytesInFlight));
  }
  // On very short round trips the window would otherwise be too small to carry the rate.
  if (sRtt < kShortRtt && double(queueDelayTrend) < kShortRttTrendLimit) {
    const int floor = std::max(saturateToInt(rateTransmitted * 0.01f / 8),
                               saturateToInt(maxBytesInFlight * 1.5f));
    cwnd = std::max(cwnd, floor);
  }
  if (floorAtLowestRates) {
    // A setting of the sender's low-delay options: after a dip the window may not fall below
    // what carries every active stream at its lowest rate over the current round trip.
    float lowest = 0.0f;
    for (int i = 0; i < nStreams; i++) {
      if (streams[i]->isActive) lowest += streams[i]->minBitrate;
    }
    cwnd = std::max(cwnd, int(kLowestRatesHeadroom * lowest * sRtt / 8));
  }
  // The window never ends an update below its floor.
  cwnd = std::max(cwndMin, cwnd);
}

void BrensoTx::markCongestionOrRearmFastStart(uint64_t time) {
  // A rising trend counts as congestion; 5 s without any re-arms fast start.
  if (double(queueDelayTrend) > kFastStartTrendLimit) {
    lastCongestionDetectedT_us = time;
  } else if (kEnableConsecutiveFastStart &&
             time - lastCongestionDetectedT_us > kFastStartRearm_us && !inFastStart) {
    inFastStart = true;
    fastStartRearmed = true;
    lastCongestionDetectedT_us = time;
  }
}
