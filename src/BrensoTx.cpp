// Construction, the one-time initialisation, the statistics accumulator and the stream
// registry of the controller.
#include "BrensoTx.h"

#include <cstdio>

// A cwnd of 0 selects the 200-byte start window, the same value cwndMin begins with.
// queueDelayTarget starts equal to queueDelayTargetMin, so isCompetingFlows() is false until
// something raises the target. No time is known here, so the time marks stay 0 until initialize()
// sets them.
BrensoTx::BrensoTx(float lossBeta, float ecnCeBeta, float queueDelayTargetMin, bool enableSbd,
                   float gainUp, float gainDown, int cwnd, float blendFactor,
                   int bytesInFlightHistSize, bool isL4s, bool openWindow,
                   const SenderLevers& levers)
    : lossBeta(lossBeta),
      ecnCeBeta(ecnCeBeta),
      queueDelayTargetMin(queueDelayTargetMin),
      enableSbd(enableSbd),
      gainUp(gainUp),
      gainDown(gainDown),
      blendFactor(blendFactor),
      queueDelayTarget(queueDelayTargetMin),
      cwnd(cwnd == 0 ? 200 : cwnd),
      openWindow(openWindow),
      bytesInFlightHistSize(bytesInFlightHistSize < 1 ? 1
                            : bytesInFlightHistSize > kBytesInFlightHistSizeMax
                                ? kBytesInFlightHistSizeMax
                                : bytesInFlightHistSize),
      isL4s(isL4s),
      levers(levers) {
  // The array has no initialiser in the class; every slot gets the same start value as baseOwd and
  // baseOwdHistMin.
  for (int n = 0; n < kBaseOwdHistSize; n++) baseOwdHist[n] = 0xFFFFFFFF;
  // An open window never limits transmission: every lower bound pulls it back here.
  if (openWindow) {
    cwndMin = 10000000;
    // The parameter hides the member of the same name, so without this-> the assignment would
    // change only the parameter.
    this->cwnd = 10000000;
  }
  statistics = new Statistics();
}

// Slots from nStreams on are null and need no delete. Copying the controller is disabled, so no
// second object can free the same streams or statistics.
BrensoTx::~BrensoTx() {
  // The queues belong to the application and outlive the controller.
  for (int n = 0; n < nStreams; n++) delete streams[n];
  delete statistics;
}

// Sets the marks to the first call's time, so that elapsed-time tests count from here and not from
// time 0. lastCwndUpdateT_us is left at 0 on purpose: isFeedbackGap reads 0 as no window update
// yet.
void BrensoTx::initialize(uint64_t time) {
  isInitialized = true;
  lastSRttUpdateT_us = time;
  lastBaseOwdAddT_us = time;
  lastBaseDelayRefreshT_us = time;
  lastQueueDelayFractionHistT_us = time;
  lastLossEventT_us = time;
  lastTransmitT_us = time;
  nextTransmitT_us = time;
  lastRateUpdateT_us = time;
  lastAdjustPrioritiesT_us = time;
  lastLossEventRateT_us = time;
  lastL4sAlphaUpdateT_us = time;
  initTime_us = time;
  // The queue-clear window opens one second from now; until then the unsigned difference
  // to this mark wraps and the window stays shut.
  rtpQueueClearT_us = time + 1000000;
}

// ---- Statistics ----

BrensoTx::Statistics::Statistics()
    : rateLostAcc(0.0f),
      rateLostN(0),
      lossRateHistPtr(0),
      avgRateTx(0.0f),
      avgRtt(0.0f),
      avgQueueDelay(0.0f),
      sumRateTx(0.0f),
      sumRateLost(0.0f) {
  for (int n = 0; n < kLossRateHistSize; n++) lossRateHist[n] = 0.0f;
}

// The averages keep 98 percent of their old value per sample: an avgRtt of 0.100 s followed by a
// sample of 0.200 s becomes 0.102 s. The two sums cover the whole run and are never scaled down.
void BrensoTx::Statistics::add(float rateTx, float rateLost, float rtt, float queueDelay) {
  const float alpha = 0.98f;
  const float beta = 1.0f - alpha;  // 0.019999981 in single precision
  sumRateTx += rateTx;
  sumRateLost += rateLost;
  // Zero doubles as the not-started mark, so samples with a zero rateTx at the start leave it at
  // zero and the next sample seeds again.
  if (avgRateTx == 0.0f) {
    // Seeds the averages; this sample's lost rate only enters the sums.
    avgRateTx = rateTx;
    avgRtt = rtt;
    avgQueueDelay = queueDelay;
    return;
  }
  avgRateTx = alpha * avgRateTx + beta * rateTx;
  rateLostAcc += rateLost;
  rateLostN += 1;
  if (rateLostN == 10) {
    // The block's mean stays in the accumulator as the start of the next block's sum.
    rateLostAcc = rateLostAcc / 10.0f;
    rateLostN = 0;
    // The mean lost rate is set against the transmitted rate of the block's last sample: 2000
    // bit/s lost with 100000 bit/s sent gives 2 percent. A zero rateTx records 0 and avoids the
    // division.
    float lossRate = rateTx > 0.0f ? rateLostAcc / rateTx * 100.0f : 0.0f;
    lossRateHist[lossRateHistPtr] = lossRate;
    lossRateHistPtr = (lossRateHistPtr + 1) % kLossRateHistSize;
  }
  avgRtt = alpha * avgRtt + beta * rtt;
  avgQueueDelay = alpha * avgQueueDelay + beta * queueDelay;
}

// The first percentage comes from the block history, the one in brackets from the sums of the
// whole run. History slots not yet filled count as zero loss.
void BrensoTx::Statistics::getSummary(float time, char* buffer, size_t bufferSize) {
  if (bufferSize == 0) return;
  float recentSum = 0.0f;
  for (int n = 0; n < kLossRateHistSize; n++) recentSum += lossRateHist[n];
  float recentLossRate = recentSum / 10.0f;
  // Both sums add up rate samples, so their ratio is a loss share: 5000 lost over 500000 sent
  // gives 1 percent. Up to a sum of 100000 it reads 0, which also rules out dividing by zero.
  float runLossRate = sumRateTx > 100000.0f ? sumRateLost / sumRateTx * 100.0f : 0.0f;
  snprintf(buffer, bufferSize,
           "%5.1f  Transmit rate = %5.0fkbps, PLR = %5.2f%%(%5.2f%%), RTT = %5.3fs, Queue delay = "
           "%5.3fs",
           time, avgRateTx / 1000.0f, recentLossRate, runLossRate, avgRtt, avgQueueDelay);
}

// ---- Stream registry ----

BrensoTx::Stream::Stream(BrensoTx* parent, RtpQueueIface* rtpQueue, uint32_t ssrc, float priority,
                         float minBitrate, float startBitrate, float maxBitrate, float rampUpSpeed,
                         float maxRtpQueueDelay, float txQueueSizeFactor, float queueDelayGuard,
                         float lossEventRateScale, float ecnCeEventRateScale)
    : parent(parent),
      rtpQueue(rtpQueue),
      ssrc(ssrc),
      rampUpSpeed(rampUpSpeed),
      maxRtpQueueDelay(maxRtpQueueDelay),
      txQueueSizeFactor(txQueueSizeFactor),
      queueDelayGuard(queueDelayGuard),
      lossEventRateScale(lossEventRateScale),
      ecnCeEventRateScale(ecnCeEventRateScale),
      targetPriority(priority),
      targetPriorityInv(1.0f / priority),
      minBitrate(minBitrate),
      maxBitrate(maxBitrate) {
  // With minBitrate > maxBitrate the clamp yields maxBitrate, like every later clamp.
  targetBitrate = clampToLimits(startBitrate);
  // Marks every slot as not outstanding; the array has no initialiser of its own.
  for (int n = 0; n < kMaxTxPackets; n++) {
    txPackets[n] = Transmitted{0, 0, 0, 0, false, false, false};
  }
}

bool BrensoTx::registerNewStream(RtpQueueIface* rtpQueue, uint32_t ssrc, float priority,
                                 float minBitrate, float startBitrate, float maxBitrate,
                                 float rampUpSpeed, float maxRtpQueueDelay, float txQueueSizeFactor,
                                 float queueDelayGuard, float lossEventRateScale,
                                 float ecnCeEventRateScale) {
  // Tested before the allocation, so a refused call creates nothing and leaves the registry as it
  // was.
  if (nStreams >= kMaxStreams) return false;
  streams[nStreams] = new Stream(this, rtpQueue, ssrc, priority, minBitrate, startBitrate,
                                 maxBitrate, rampUpSpeed, maxRtpQueueDelay, txQueueSizeFactor,
                                 queueDelayGuard, lossEventRateScale, ecnCeEventRateScale);
  // Raised only once the slot holds a constructed stream, because loops over the streams trust
  // every slot below nStreams.
  nStreams++;
  return true;
}

BrensoTx::Stream* BrensoTx::getStream(uint32_t ssrc) {
  for (int n = 0; n < nStreams; n++) {
    if (streams[n]->isMatch(ssrc)) return streams[n];
  }
  return nullptr;
}

RtpQueueIface* BrensoTx::getStreamQueue(uint32_t ssrc) {
  Stream* stream = getStream(ssrc);
  return stream == nullptr ? nullptr : stream->rtpQueue;
}

// Stores the limits without comparing them and leaves targetBitrate alone; if the minimum exceeds
// the maximum, clampToLimits settles on the maximum. With duplicate SSRCs only the earliest
// registered stream changes.
void BrensoTx::updateBitrateStream(uint32_t ssrc, float minBitrate, float maxBitrate) {
  Stream* stream = getStream(ssrc);
  if (stream == nullptr) return;
  stream->minBitrate = minBitrate;
  stream->maxBitrate = maxBitrate;
}
