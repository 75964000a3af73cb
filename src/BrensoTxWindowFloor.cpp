#include "BrensoTxWindowFloor.h"

#include <algorithm>

#include "BrensoTx.h"

int windowForLowestRates(const BrensoTx& tx) {
  float lowest = 0.0f;
  for (int i = 0; i < tx.nStreams; i++) {
    if (tx.levers.holdBack && tx.holdBack.isHeld(i)) continue;
    if (tx.streams[i]->isActive) lowest += tx.streams[i]->minBitrate;
  }
  return int(kLowestRatesHeadroom * lowest * tx.sRtt / 8);
}

void WeakLinkHoldBack::updateAverage(uint64_t time_us, float deliveredRate_bps) {
  if (!started_) {
    started_ = true;
    start_us_ = time_us;
    average_bps_ = deliveredRate_bps;
  }
  const float weight =
      std::min(1.0f, static_cast<float>(time_us - last_us_) / float(kHoldBackAverage_us));
  average_bps_ += (deliveredRate_bps - average_bps_) * weight;
  last_us_ = time_us;
}

int WeakLinkHoldBack::priorityOrder(const HoldBackStream* streams, int count, int* order) const {
  int n = 0;
  for (int i = 0; i < count; i++) {
    if (streams[i].active) order[n++] = i;
  }
  // Stable: of two streams of the same priority the one registered first comes first.
  std::stable_sort(order, order + n,
                   [&](int a, int b) { return streams[a].priority > streams[b].priority; });
  return n;
}

void WeakLinkHoldBack::update(uint64_t time_us, float deliveredRate_bps,
                              const HoldBackStream* streams, int count) {
  updateAverage(time_us, deliveredRate_bps);
  int order[kMaxStreams];
  const int active = priorityOrder(streams, count, order);
  float need[kMaxStreams + 1] = {};  // need[k]: the first k streams' lowest rates
  for (int k = 0; k < active; k++) need[k + 1] = need[k] + streams[order[k]].lowestRate_bps;
  const bool judged = time_us - start_us_ >= kHoldBackWarmUp_us;
  // The streams of the highest priority are never held.
  int topPriority = 0;
  while (topPriority < active &&
         streams[order[topPriority]].priority >= streams[order[0]].priority) {
    topPriority++;
  }
  carried_ = std::min(carried_, active);
  while (judged && carried_ > topPriority && average_bps_ < need[carried_]) carried_--;
  // While streams are held the delivered rate is at most what the carried ones send: the
  // controller's rate for the carried streams tells that the link has more.
  float carriedTargets_bps = 0.0f;
  for (int k = 0; k < carried_; k++) carriedTargets_bps += streams[order[k]].target_bps;
  const float offered_bps = std::max(average_bps_, carriedTargets_bps);
  for (int k = 0; k < kMaxStreams; k++) {
    const bool covered =
        judged && k < active && offered_bps >= need[k + 1] * kHoldBackReturnHeadroom;
    if (!covered) {
      coveredSince_us_[k] = 0;
    } else if (coveredSince_us_[k] == 0) {
      coveredSince_us_[k] = time_us;
    } else if (time_us - coveredSince_us_[k] >= kHoldBackReturn_us) {
      carried_ = std::max(carried_, k + 1);
    }
  }
  if (!judged) carried_ = kMaxStreams;
  for (int i = 0; i < kMaxStreams; i++) held_[i] = false;
  for (int k = carried_; k < active; k++) held_[order[k]] = true;
}

void updateHoldBack(BrensoTx& tx, uint64_t time_us) {
  // Without feedback the acknowledged rate says nothing about the link: the hold stays as it is,
  // and the silence does not count in the average.
  if (tx.isFeedbackGap(time_us)) return tx.holdBack.skip(time_us);
  HoldBackStream streams[kMaxStreams];
  for (int i = 0; i < tx.nStreams; i++) {
    streams[i].priority = tx.streams[i]->targetPriority;
    streams[i].lowestRate_bps = tx.streams[i]->minBitrate;
    streams[i].target_bps = tx.streams[i]->targetBitrate;
    streams[i].active = tx.streams[i]->isActive;
  }
  tx.holdBack.update(time_us, tx.rateAcked, streams, tx.nStreams);
}

int streamSlot(const BrensoTx& tx, uint32_t ssrc) {
  for (int i = 0; i < tx.nStreams; i++) {
    if (tx.streams[i]->ssrc == ssrc) return i;
  }
  return -1;
}
