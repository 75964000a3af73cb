// Per-stream rate control: measured rates, and the target bit rate for the stream's media coder.
//
// All arithmetic is single precision except where a comment says double.
#include <algorithm>
#include <cmath>

#include "BrensoTx.h"

namespace {

constexpr float kUsToS = 0.000001f;
constexpr int kBitsPerByte = 8;
// Spacing of inflection-point samples: one per congestion episode is enough.
constexpr uint64_t kTargetBitrateIInterval_us = 2000000;
// The target rate scale corrects a coder that misses its target, within these bounds.
constexpr float kTargetRateScaleMin = 0.8f;
constexpr float kTargetRateScaleMax = 1.25f;
// Fast-start ramp-up only while queued media waits less than this, s.
constexpr float kFastStartMaxQueueDelay = 0.1f;
// Share of the ramp-up speed used per adjustment.
constexpr float kRampUpStepShare = 0.2f;
constexpr double kRampUpStepShareD = 0.2;
// No increase while the target is already this far above what the path carries.
constexpr float kMaxTargetOverThroughput = 1.5f;
// Headroom above the measured throughput: 5 %, less for targets above 50 kbit/s.
constexpr float kHeadroomShare = 0.05f;
constexpr float kHeadroomRate = 50000.0f;  // bit/s
// In scalable ECN mode CE marks, not the delay trend, steer the target unless marks are rare.
constexpr double kL4sAlphaTrendGuard = 0.001;
constexpr float kCompetingTrendGuardShare = 0.05f;
// No increase while more than this is queued beyond the last frame (1500 bytes and change).
constexpr int kMaxQueuedBitsForIncrease = 12000;
// Decreases only apply while the coder's rate is within [0.8, 2] x target; outside that range
// the measured throughput says more about the coder than about the path.
constexpr float kDecreaseMinCoderShare = 0.8f;
constexpr float kDecreaseMaxCoderShare = 2.0f;

}  // namespace

void BrensoTx::Stream::updateRate(uint64_t time_us) {
  if (lastRateUpdateT_us != 0) {
    const float dT = float(time_us - lastRateUpdateT_us) * kUsToS;
    rateTransmittedHist[rateUpdateHistPtr] = float(bytesTransmitted) * kBitsPerByte / dT;
    rateAckedHist[rateUpdateHistPtr] = float(bytesAcked) * kBitsPerByte / dT;
    rateLostHist[rateUpdateHistPtr] = float(bytesLost) * kBitsPerByte / dT;
    rateRtpHist[rateUpdateHistPtr] = float(bytesRtp) * kBitsPerByte / dT;
    rateUpdateHistPtr = (rateUpdateHistPtr + 1) % kRateUpDateSize;
    // Means over the sample arrays in slot order; slots not yet written count as 0.
    auto mean = [](const float* hist) {
      float sum = 0.0f;
      for (int i = 0; i < kRateUpDateSize; i++) {
        sum += hist[i];
      }
      return sum / float(kRateUpDateSize);
    };
    rateTransmitted = mean(rateTransmittedHist);
    rateAcked = mean(rateAckedHist);
    rateLost = mean(rateLostHist);
    rateRtp = mean(rateRtpHist);
    if (rateRtp > 0.0f) {
      // A coder that delivers less than its target is asked for more, one that overshoots
      // for less.
      targetRateScale = 0.995f * targetRateScale + 0.005f * targetBitrate / rateRtp;
      targetRateScale =
          std::min(kTargetRateScaleMax, std::max(kTargetRateScaleMin, targetRateScale));
    }
  }
  bytesTransmitted = 0;
  bytesAcked = 0;
  bytesRtp = 0;
  bytesLost = 0;
  lastRateUpdateT_us = time_us;
}

float BrensoTx::Stream::clampToLimits(float rate) const {
  return std::min(maxBitrate, std::max(minBitrate, rate));
}

float BrensoTx::Stream::getMaxRate() {
  return std::max(rateTransmitted, rateAcked);
}

void BrensoTx::Stream::updateTargetBitrateI(float rate) {
  const float sample = std::min(rate, targetBitrate);
  targetBitrateHist[targetBitrateHistPtr] = sample;
  targetBitrateHistPtr = (targetBitrateHistPtr + 1) % kTargetBitrateHistSize;
  targetBitrateI = sample;
  for (int i = 0; i < kTargetBitrateHistSize; i++) {
    targetBitrateI = std::max(targetBitrateI, targetBitrateHist[i]);
  }
}

void BrensoTx::Stream::updateTargetBitrate(uint64_t time_us) {
  const float maxRate = getMaxRate();
  if (firstFrameT_us == 0) {
    // No queue discard within the first second of a stream.
    firstFrameT_us = time_us;
    lastRtpQueueDiscardT_us = time_us;
  }
  if (lastBitrateAdjustT_us == 0) {
    lastBitrateAdjustT_us = time_us;
  }
  isActive = true;
  if (parent->levers.resume) parent->resume.onMediaFrame(time_us, lastFrameT_us);
  lastFrameT_us = time_us;

  if (lossEvent || ecnCeEvent) {
    cutTargetAtCongestionEvent(time_us, maxRate);
    targetBitrate = clampToLimits(targetBitrate);
    return;
  }

  if (time_us - lastBitrateAdjustT_us < parent->rateAdjustInterval_us()) {
    return;
  }

  // Small steps near the last congestion point, full steps once well away from it.
  const float s = (targetBitrate - targetBitrateI) / targetBitrateI * 4;
  const float scale = std::max(0.2f, std::min(1.0f, s * s));
  const int rtpQueueBits =
      std::max(0, rtpQueue->bytesInQueue() - rtpQueue->getSizeOfLastFrame()) * kBitsPerByte;
  rtpQueueBitsAvg = 0.5f * rtpQueueBitsAvg + 0.5f * rtpQueueBits;
  float rampSpeed = std::min(rampUpSpeed, 0.5f * targetBitrate);
  if (parent->isCompetingFlows()) {
    rampSpeed *= 2;
  }
  const float rtpQueueDelay = rtpQueue->getDelay(float(time_us) * kUsToS);

  if (rtpQueueDelay > maxRtpQueueDelay &&
      time_us - lastRtpQueueDiscardT_us > kMinRtpQueueDiscardInterval_us) {
    discardRtpQueue(time_us);
  } else if (parent->inFastStart && rtpQueueDelay < kFastStartMaxQueueDelay) {
    rampUpInFastStart(time_us, rampSpeed, scale, maxRate);
  } else {
    followThroughput(time_us, rampSpeed, scale, maxRate, rtpQueueBits);
  }
  targetBitrate = clampToLimits(targetBitrate);
}

void BrensoTx::Stream::sampleInflectionPoint(uint64_t time_us, float maxRate) {
  if (time_us - lastTargetBitrateIUpdateT_us > kTargetBitrateIInterval_us) {
    updateTargetBitrateI(maxRate);
    lastTargetBitrateIUpdateT_us = time_us;
  }
}

void BrensoTx::Stream::cutTargetAtCongestionEvent(uint64_t time_us, float maxRate) {
  // Congestion events act at once; the inflection point is sampled before the cut.
  sampleInflectionPoint(time_us, maxRate);
  if (lossEvent) {
    targetBitrate = std::max(minBitrate, targetBitrate * lossEventRateScale);
  } else if (parent->isL4s) {
    targetBitrate = std::max(minBitrate, targetBitrate * (1.0f - parent->l4sAlpha / 4));
  } else {
    targetBitrate = std::max(minBitrate, targetBitrate * ecnCeEventRateScale);
  }
  lossEvent = false;
  ecnCeEvent = false;
  lastBitrateAdjustT_us = time_us;
}

void BrensoTx::Stream::discardRtpQueue(uint64_t time_us) {
  // Media that waited this long is useless to a live viewer; drop it and let the application
  // ask its coder for a fresh start (reported through getTargetBitrate).
  rtpQueue->clear();
  rtpQueueDiscarded = true;
  lastRtpQueueDiscardT_us = time_us;
  targetRateScale = 1.0f;
  rtpQueueBitsAvg = 0.0f;
  lastBitrateAdjustT_us = time_us;
}

void BrensoTx::Stream::rampUpInFastStart(uint64_t time_us, float rampSpeed, float scale,
                                         float maxRate) {
  float increment = (rampSpeed * kRampUpStepShare) * (std::sqrt(targetPriority) * scale);
  if (targetBitrate > kMaxTargetOverThroughput * maxRate) {
    increment = 0.0f;
  }
  targetBitrate += increment;
  wasRampUp = true;
  lastBitrateAdjustT_us = time_us;
}

void BrensoTx::Stream::followThroughput(uint64_t time_us, float rampSpeed, float scale,
                                        float maxRate, int rtpQueueBits) {
  if (wasRampUp) {
    wasRampUp = false;
    sampleInflectionPoint(time_us, maxRate);
  }
  const float headroom = 1.0f + kHeadroomShare * std::min(1.0f, kHeadroomRate / targetBitrate);
  float wanted = headroom * maxRate;
  if (!parent->isL4s || double(parent->l4sAlpha) < kL4sAlphaTrendGuard) {
    float guard = queueDelayGuard * parent->getQueueDelayTrend();
    if (parent->isCompetingFlows()) {
      guard *= kCompetingTrendGuardShare;
    }
    wanted = (1.0f - guard) * wanted - txQueueSizeFactor * rtpQueueBitsAvg;
  }
  float increment = wanted - targetBitrate;
  if (rtpQueueBits > kMaxQueuedBitsForIncrease && increment > 0.0f) {
    increment = 0.0f;
  }
  if (increment > 0.0f) {
    wasRampUp = true;
    if (!parent->isCompetingFlows()) {
      increment = std::min(increment * scale, float(kRampUpStepShareD * rampSpeed));
    }
    if (targetBitrate > kMaxTargetOverThroughput * maxRate) {
      increment = 0.0f;
    }
  }
  if (increment <= 0.0f) {
    if (rateRtp < kDecreaseMinCoderShare * targetBitrate) {
      increment = 0.0f;
    }
    if (rateRtp > kDecreaseMaxCoderShare * targetBitrate) {
      increment = 0.0f;
    }
  }
  targetBitrate += increment;
  lastBitrateAdjustT_us = time_us;
}

bool BrensoTx::Stream::isRtpQueueDiscard() {
  const bool discarded = rtpQueueDiscarded;
  rtpQueueDiscarded = false;
  return discarded;
}

float BrensoTx::Stream::getTargetBitrate() {
  // The discard flag is always consumed, also when a loss is pending too.
  const bool signal = isRtpQueueDiscard() || lossDetected;
  lossDetected = false;
  if (signal && !repairSignalled) {
    repairSignalled = true;
    return -1.0f;
  }
  repairSignalled = false;
  return targetRateScale * targetBitrate;
}

float BrensoTx::getTargetBitrate(uint32_t ssrc) {
  Stream* stream = getStream(ssrc);
  if (stream == nullptr) {
    return 0.0f;
  }
  return stream->getTargetBitrate();
}

uint64_t BrensoTx::rateAdjustInterval_us() const {
  if (levers.rateInterval == SenderLevers().rateInterval) return kRateAdjustInterval_us;
  return static_cast<uint64_t>(std::llround(levers.rateInterval * 1e6));
}
