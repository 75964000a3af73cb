// Delay estimation: base one-way delay, queue delay statistics and shared-bottleneck figures.
//
// One-way delays are unsigned 32-bit differences of the receiver's and our timestamps in
// 1/kTimestampRate s. They carry the unknown offset between the two clocks, so they are only
// ever compared with each other, by their signed 32-bit difference (owdDifference): minima and
// differences stay right when the delays lie either side of the 2^32 wrap, and the offset
// cancels in the queue delay.
#include <algorithm>

#include "BrensoTx.h"

namespace {

// Marks a base-delay slot that has seen no acknowledged packet.
constexpr uint32_t kNoOwd = 0xFFFFFFFF;
// The queue-clear mark moves once it is this old at an interval boundary, so that it moves
// about once per full turn of the base-delay history.
constexpr uint64_t kRtpQueueClearPeriod_us = (kBaseOwdHistSize - 1) * kBaseDelayUpdateInterval_us;
// When the smallest queue delays stay above this share of the target, the base delay is
// probably stale (route change, clock drift) and is measured anew, at most every 20 s.
constexpr float kBaseDelayRefreshFraction = 0.25f;
constexpr uint64_t kBaseDelayRefreshInterval_us = 20000000;
// Share of the window in flight from which the window counts as full (-norefresh: no base-delay
// refresh then, since the persistent queue delay is most likely our own queue).
constexpr float kWindowFullShare = 0.8f;
// The fraction history and trend mean nothing before this much time has passed.
constexpr uint64_t kTrendStartDelay_us = 2000000;

// The smaller of two one-way delays, wrap-aware; an empty value gives the other one.
uint32_t minOwd(uint32_t a, uint32_t b) {
  if (a == kNoOwd) return b;
  if (b == kNoOwd) return a;
  return owdDifference(a, b) <= 0 ? a : b;
}

}  // namespace

uint32_t BrensoTx::estimateOwd(uint64_t time) {
  baseOwd = minOwd(baseOwd, ackedOwd);
  // An interval closes only when a packet is acknowledged; one without acknowledgements just
  // lasts longer, so the history always holds minima of real samples.
  if (time - lastBaseOwdAddT_us >= kBaseDelayUpdateInterval_us) {
    baseOwdHist[baseOwdHistPtr] = baseOwd;
    baseOwdHistPtr = (baseOwdHistPtr + 1) % kBaseOwdHistSize;
    lastBaseOwdAddT_us = time;
    baseOwd = kNoOwd;
    baseOwdHistMin = kNoOwd;
    for (int i = 0; i < kBaseOwdHistSize; i++) {
      baseOwdHistMin = minOwd(baseOwdHistMin, baseOwdHist[i]);
    }
    if (time - rtpQueueClearT_us > kRtpQueueClearPeriod_us) {
      rtpQueueClearT_us = time;
    }
  }
  return ackedOwd;
}

uint32_t BrensoTx::getBaseOwd() {
  return minOwd(baseOwd, baseOwdHistMin);
}

float BrensoTx::getQueueDelayFraction() {
  return queueDelay / queueDelayTarget;
}

// The trend is the lag-1 autocorrelation of the fraction history, scaled by the average
// fraction: a steadily rising queue gives a value near its average fraction, noise gives ~0.
void BrensoTx::computeQueueDelayTrend() {
  queueDelayTrend = 0.0f;
  float sum = 0.0f;
  for (int i = 0; i < kQueueDelayFractionHistSize; i++) {
    sum += queueDelayFractionHist[(queueDelayFractionHistPtr + i) % kQueueDelayFractionHistSize];
  }
  const float mean = sum / float(kQueueDelayFractionHistSize);
  float r0 = 0.0f;
  float r1 = 0.0f;
  float previous = 0.0f;
  for (int i = 0; i < kQueueDelayFractionHistSize; i++) {
    const float x =
        queueDelayFractionHist[(queueDelayFractionHistPtr + i) % kQueueDelayFractionHistSize] -
        mean;
    r0 += x * x;
    r1 += x * previous;
    previous = x;
  }
  if (r0 > 0.0f) {
    queueDelayTrend = std::min(1.0f, std::max(0.0f, r1 / r0 * queueDelayFractionAvg));
  }
}

// Mean, short-term mean, variance and third central moment of the normalised queue delay.
// Slots never written are 0 and count, so the figures start low during the first 200 samples.
void BrensoTx::computeSbd() {
  queueDelayNormAvg = 0.0f;
  queueDelayNormAvgSh = 0.0f;
  queueDelayNormVar = 0.0f;
  queueDelayNormSkew = 0.0f;
  constexpr int kFirstShort = kQueueDelayNormHistSize - kQueueDelayNormHistSizeSh;
  for (int i = 0; i < kQueueDelayNormHistSize; i++) {
    const float v = queueDelayNormHist[(queueDelayNormHistPtr + i) % kQueueDelayNormHistSize];
    queueDelayNormAvg += v;
    if (i >= kFirstShort) {
      queueDelayNormAvgSh += v;
    }
  }
  queueDelayNormAvg /= float(kQueueDelayNormHistSize);
  queueDelayNormAvgSh /= float(kQueueDelayNormHistSizeSh);
  for (int i = 0; i < kQueueDelayNormHistSize; i++) {
    const float x = queueDelayNormHist[(queueDelayNormHistPtr + i) % kQueueDelayNormHistSize] -
                    queueDelayNormAvg;
    queueDelayNormVar += x * x;
    queueDelayNormSkew += x * x * x;
  }
  queueDelayNormVar /= float(kQueueDelayNormHistSize);
  queueDelayNormSkew /= float(kQueueDelayNormHistSize);
}

void BrensoTx::updateQueueDelayStatistics(uint64_t time) {
  queueDelayMin = std::min(queueDelayMin, queueDelay);
  queueDelayMax = std::max(queueDelayMax, queueDelay);
  if (queueDelayMinAvg > kBaseDelayRefreshFraction * queueDelayTarget &&
      time - lastBaseDelayRefreshT_us > kBaseDelayRefreshInterval_us &&
      !(levers.noRefresh && bytesInFlight >= kWindowFullShare * cwnd)) {
    // Forget the whole base-delay memory; the next acknowledged packet defines it anew.
    queueDelayMinAvg = 0.0f;
    queueDelay = 0.0f;
    for (int i = 0; i < kBaseOwdHistSize; i++) {
      baseOwdHist[i] = kNoOwd;
    }
    baseOwd = kNoOwd;
    baseOwdHistMin = kNoOwd;
    lastBaseDelayRefreshT_us = time;
  }
  queueDelayFractionAvg = 0.9f * queueDelayFractionAvg + 0.1f * getQueueDelayFraction();
}

void BrensoTx::sampleQueueDelayHistories(uint64_t time) {
  // Slow average of the 50 ms queue delay minima; a lower minimum is taken at once.
  if (queueDelayMin < queueDelayMinAvg) {
    queueDelayMinAvg = queueDelayMin;
  } else {
    queueDelayMinAvg = 0.001f * queueDelayMin + 0.999f * queueDelayMinAvg;
  }
  queueDelayMin = 1000.0f;

  // One fraction sample per 50 ms elapsed; a long gap fills the ring with the current value
  // and leaves the pointer where writing every sample would.
  const uint64_t nSamples =
      (time - lastQueueDelayFractionHistT_us) / kQueueDelayFractionHistInterval_us;
  const float fraction = getQueueDelayFraction();
  if (nSamples >= uint64_t(kQueueDelayFractionHistSize)) {
    std::fill(queueDelayFractionHist, queueDelayFractionHist + kQueueDelayFractionHistSize,
              fraction);
    queueDelayFractionHistPtr =
        int((queueDelayFractionHistPtr + nSamples) % kQueueDelayFractionHistSize);
  } else {
    for (uint64_t n = 0; n < nSamples; n++) {
      queueDelayFractionHist[queueDelayFractionHistPtr] = fraction;
      queueDelayFractionHistPtr = (queueDelayFractionHistPtr + 1) % kQueueDelayFractionHistSize;
    }
  }
  if (time - initTime_us > kTrendStartDelay_us) {
    computeQueueDelayTrend();
  }
}
