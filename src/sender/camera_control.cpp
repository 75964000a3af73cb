#include "sender/camera_control.h"

#include <algorithm>

#include "BrensoTx.h"
#include "RtpQueue.h"

const int panasonicRates[panasonicRatesN] = {256,  384,  512,  768,  1024, 1536,
                                             2048, 3072, 4096, 6144, 8192};
const int panasonicQuality[panasonicRatesN] = {9, 9, 9, 7, 5, 3, 3, 3, 1, 1, 1};

int panasonicQuantizeRate(int rate) {
  int i = 0;
  // The bound on i keeps a rate above the top step inside the table.
  while (i + 1 < panasonicRatesN && panasonicRates[i + 1] < rate) i++;
  // No rounding up from the lowest step: 257 .. 384 all stay at 256.
  if (i > 0 && i + 1 < panasonicRatesN) {
    const double lo = panasonicRates[i];
    const double hi = panasonicRates[i + 1];
    // With x as the fraction of the way up, this is 4x > 1 - x, so x > 0.2. Between 1024 and 1536
    // the switch lies at 1126.4: 1126 stays at 1024, 1127 gives 1536.
    if (4.0 * (rate - lo) / (hi - lo) > (hi - rate) / (hi - lo)) i++;
  }
  return panasonicRates[i];
}

int panasonicGetQuality(int rate) {
  int q = panasonicQuality[0];
  for (int i = 0; i < panasonicRatesN; i++) {
    if (panasonicRates[i] == rate) return panasonicQuality[i];
    // The table ascends, so the last match is the nearest step below: 900 ends with the 7 of 768.
    if (panasonicRates[i] < rate) q = panasonicQuality[i];
  }
  return q;
}

int quantizeRateNotAbove(int rate) {
  int i = 0;
  while (i + 1 < panasonicRatesN && panasonicRates[i + 1] <= rate) i++;
  return panasonicRates[i];
}

int quantizeRateRoundingUpAt(int rate, float fraction) {
  int i = 0;
  while (i + 1 < panasonicRatesN && panasonicRates[i + 1] < rate) i++;
  if (i > 0 && i + 1 < panasonicRatesN) {
    const float lo = static_cast<float>(panasonicRates[i]);
    const float hi = static_cast<float>(panasonicRates[i + 1]);
    if ((static_cast<float>(rate) - lo) > fraction * (hi - lo)) i++;
  }
  return panasonicRates[i];
}

int cameraStepFor(float targetBitrate, bool notAboveTarget, float roundUpAt) {
  // -1 (loss or queue discard since the last question) and 0 carry no rate.
  if (!(targetBitrate > 0.0f)) return 0;
  float kbps = targetBitrate / 1000.0f;
  if (kbps > static_cast<float>(kCameraMaxRate_kbps))
    kbps = static_cast<float>(kCameraMaxRate_kbps);
  const int rate = static_cast<int>(kbps + 0.5f);
  if (notAboveTarget) return quantizeRateNotAbove(rate);
  if (roundUpAt != kStepRoundUpAt) return quantizeRateRoundingUpAt(rate, roundUpAt);
  return panasonicQuantizeRate(rate);
}

bool cameraControlStep(float targetBitrate, int& lastQuantRate, int& step, int& quality,
                       bool notAboveTarget, float roundUpAt) {
  const int s = cameraStepFor(targetBitrate, notAboveTarget, roundUpAt);
  if (s == 0 || s == lastQuantRate) return false;
  lastQuantRate = s;
  step = s;
  quality = panasonicGetQuality(s);
  return true;
}

bool cameraKeyFrameWanted(float targetBitrate, bool queueDiscarded, bool keyOnLoss) {
  return keyOnLoss && targetBitrate < 0 && !queueDiscarded;
}

int queueBacklogBytes(int bytesInQueue, float oldestAge_s) {
  return oldestAge_s > kQueueBacklogAge_s ? bytesInQueue : 0;
}

float queueDrainShare(int queuedBytes, float targetsSum, float drain_s) {
  if (!(targetsSum > 0.0f) || !(drain_s > 0.0f) || queuedBytes <= 0) return 1.0f;
  // Example: 25000 bytes over 0.5 s are 400 kbit/s; against targets of 2 Mbit/s the share is 0.8.
  const float backlogRate = static_cast<float>(queuedBytes) * 8.0f / drain_s;
  return std::max(0.5f, 1.0f - backlogRate / targetsSum);
}

float streamsDrainShare(BrensoTx& tx, float now_s, const SenderLevers& levers) {
  if (!(levers.queueDrain > 0.0f)) return 1.0f;
  int queuedBytes = 0;
  float targetsSum = 0.0f;
  for (int i = 0; i < tx.nStreams; i++) {
    const BrensoTx::Stream& s = *tx.streams[i];
    queuedBytes += queueBacklogBytes(s.rtpQueue->bytesInQueue(), s.rtpQueue->getDelay(now_s));
    targetsSum += s.targetBitrate;
  }
  return queueDrainShare(queuedBytes, targetsSum, levers.queueDrain);
}

namespace {

// Moves the mix to `step` at now_us, starting the step's hold when it is a different one.
void takeMixStep(StepMix& m, int step, uint64_t now_us) {
  if (step != m.step) m.stepSince_us = now_us;
  m.step = step;
}

}  // namespace

float stepMixTarget(StepMix& m, float targetBitrate, float swing_s, uint64_t now_us,
                    float dwell_s) {
  if (!(targetBitrate > 0.0f)) return targetBitrate;
  const float rate = std::min(targetBitrate / 1000.0f, static_cast<float>(kCameraMaxRate_kbps));
  const int lo = quantizeRateNotAbove(static_cast<int>(rate));
  int i = 0;
  while (panasonicRates[i] != lo) i++;
  const float dt = m.step != 0 && now_us > m.last_us ? (now_us - m.last_us) * 1e-6f : 0.0f;
  m.last_us = now_us;
  if (i + 1 >= panasonicRatesN || rate <= static_cast<float>(lo)) {
    takeMixStep(m, lo, now_us);
    m.credit_kbit = 0.0f;
    return lo * 1000.0f;
  }
  const int hi = panasonicRates[i + 1];
  const float bound = swing_s * static_cast<float>(hi - lo);
  const bool held = static_cast<float>(now_us - m.stepSince_us) * 1e-6f >= dwell_s;
  if (m.step != lo && m.step != hi) {
    // A new pair of steps: start below, with no credit carried from the old pair. The dwell
    // holds the step just below the pair (the target rose past it: the link waits a little
    // longer for the camera), never one above it (a queue would grow) or one further below (a
    // climb after a cut or an outage held back for a dwell at every step cost utilisation).
    if (held || i == 0 || m.step != panasonicRates[i - 1]) takeMixStep(m, lo, now_us);
    m.credit_kbit = 0.0f;
    if (m.step != lo) return m.step * 1000.0f;
  } else {
    m.credit_kbit += (rate - static_cast<float>(m.step)) * dt;
  }
  // The dwell holds a step past the credit's bound; the credit goes on counting, so that the
  // other step is held longer in turn and the mean stays the target.
  if (held && m.step == lo && m.credit_kbit >= bound) takeMixStep(m, hi, now_us);
  if (held && m.step == hi && m.credit_kbit <= -bound) takeMixStep(m, lo, now_us);
  const float limit = bound + dwell_s * static_cast<float>(hi - lo);
  m.credit_kbit = std::max(-limit, std::min(limit, m.credit_kbit));
  return m.step * 1000.0f;
}
