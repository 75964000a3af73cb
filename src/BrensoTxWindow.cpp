// Congestion window update: delay bookkeeping, pacing, window validation, queue delay target
// adaptation, and the window's reaction to congestion events and to the queue delay.
//
// Byte counts and the window are signed 32-bit; products and ratios are single precision unless
// a comment says double, and floats become integers by truncation toward zero.
#include <algorithm>
#include <cmath>

#include "BrensoTx.h"
#include "BrensoTxWindowFloor.h"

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

}  // namespace

void BrensoTx::updateCwnd(uint64_t time) {
  // -gapstart: the first feedback after a gap re-arms fast start at once instead of after five
  // quiet seconds.
  if (levers.gapStart && isFeedbackGap(time)) rearmFastStart(time);
  const float increment = cwndIncrement(time);
  // Queue delay extremes, base-delay refresh and the smoothed queue delay fraction.
  updateQueueDelayStatistics(time);
  if (levers.steadyFloor > 0.0f) steadyFloor.onWindowUpdate(time, *this);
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
  if (levers.resume) resume.onWindowUpdate(time, *this);
  if (levers.randomLoss) randomLoss.onWindowUpdate(time, *this);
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
  if (startLimit.endsFastStart(queueDelay, levers)) {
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
  if (levers.minWindow) cwnd = std::max(cwnd, windowForLowestRates(*this));
  // The window never ends an update below its floor.
  cwnd = std::max(cwndMin, cwnd);
}

void BrensoTx::markCongestionOrRearmFastStart(uint64_t time) {
  // A rising trend counts as congestion; 5 s without any re-arms fast start.
  if (double(queueDelayTrend) > kFastStartTrendLimit) {
    lastCongestionDetectedT_us = time;
  } else if (kEnableConsecutiveFastStart &&
             time - lastCongestionDetectedT_us > kFastStartRearm_us && !inFastStart) {
    rearmFastStart(time);
  }
}

void BrensoTx::rearmFastStart(uint64_t time) {
  inFastStart = true;
  if (levers.firstStart > 0.0f) startLimit.onRearm();
  lastCongestionDetectedT_us = time;
}
