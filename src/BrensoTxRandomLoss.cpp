#include "BrensoTxRandomLoss.h"

#include <algorithm>

#include "BrensoTx.h"

bool RandomLossTolerance::onLoss(uint64_t now, const BrensoTx& tx, float delayTarget) {
  trackQueueDelayPeaks(now, tx);
  lossesAtTop = atShortQueueTop(delayTarget) ? lossesAtTop + 1 : 0;
  const bool overflow = lossesAtTop >= kOverflowLosses;
  const bool random = !overflow && looksRandom(tx, delayTarget);
  lastLossT_us = now;
  return random;
}

bool RandomLossTolerance::looksRandom(const BrensoTx& tx, float delayTarget) const {
  // A queue that overflows drops packets only once the queue delay has grown, and a path that
  // lost capacity loses a large share of what is sent. Loss on a short, flat queue (short on the
  // usual average or over half a second, so that neither the brief queue of a key frame nor a
  // queue just drained counts) while most of what is sent arrives and the sender sends no more
  // than arrived without loss, and about as much arrives as did then, is the radio link's, and
  // cutting the rate would not make it any less. A queue too short to show a delay overflows as
  // soon as the sender sends more than the path carried; that loss cuts.
  float passed = 0.0f;  // what the reports passed, lost or not
  float lost = 0.0f;
  for (int i = 0; i < tx.nStreams; i++) {
    passed += tx.streams[i]->rateAcked;
    lost += tx.streams[i]->rateLost;
  }
  const float shortQueue = kRandomLossQueueDelayFraction * delayTarget;
  return std::min(tx.queueDelayFractionAvg * tx.queueDelayTarget, slowQueueDelay) < shortQueue &&
         double(tx.queueDelayTrend) < kRandomLossTrendLimit &&
         lost <= kRandomLossMaxShare * passed && lossFreeDelivered > 0.0f &&
         sentRateAvg <= kRandomLossSentHeadroom * lossFreeDelivered &&
         passed - lost >= kRandomLossDeliveredShare * lossFreeDelivered;
}

void RandomLossTolerance::onWindowUpdate(uint64_t now, const BrensoTx& tx) {
  // The delivered rate of a spell without any loss is the path's; during a spell of loss the
  // rate from before it stays the reference.
  if (now - lastLossT_us > kLossFreeTime_us) {
    lossFreeDelivered = 0.0f;
    for (int i = 0; i < tx.nStreams; i++) {
      lossFreeDelivered += tx.streams[i]->rateAcked - tx.streams[i]->rateLost;
    }
  }
  trackQueueDelayPeaks(now, tx);
  sentRateAvg = (1.0f - kRandomLossAvgGain) * sentRateAvg + kRandomLossAvgGain * tx.rateTransmitted;
  slowQueueDelay =
      (1.0f - kRandomLossAvgGain) * slowQueueDelay + kRandomLossAvgGain * tx.queueDelay;
}

bool RandomLossTolerance::atShortQueueTop(float delayTarget) const {
  const float recent = std::max(recentPeak[0], recentPeak[1]);
  const float highest = std::max(spanPeak[0], spanPeak[1]);
  return highest < delayTarget && recent >= kOverflowShare * highest &&
         recent >= kRandomLossQueueDelayFraction * delayTarget;
}

void RandomLossTolerance::trackQueueDelayPeaks(uint64_t now, const BrensoTx& tx) {
  if (now - recentSinceT_us > tx.sRtt_us) {
    recentPeak[1] = recentPeak[0];
    recentPeak[0] = 0.0f;
    recentSinceT_us = now;
  }
  if (now - spanSinceT_us > kOverflowSpan_us) {
    spanPeak[1] = spanPeak[0];
    spanPeak[0] = 0.0f;
    spanSinceT_us = now;
  }
  recentPeak[0] = std::max(recentPeak[0], tx.queueDelay);
  spanPeak[0] = std::max(spanPeak[0], tx.queueDelay);
}
