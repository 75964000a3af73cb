// The random-loss lever (-randomloss) of the sender's controller: a loss on a short queue whose
// delay does not rise, while most of what is sent arrives and no more is sent than arrived
// without loss, raises no loss event: no window or rate cut, the queue delay keeps steering. A
// radio link's random loss would otherwise hold the cameras at their lowest steps for as long
// as it lasts and for seconds after. Any other loss cuts as usual.
#pragma once

#include <cstdint>

class BrensoTx;

// A loss counts as random while the queue delay, on the usual average or averaged with this
// gain per window update (about half a second), is below this share of the target and its trend
// below this limit, at most this share of what the reports passed was lost, and the sent rate,
// averaged with the same gain, is at most this factor times what arrived after kLossFreeTime_us
// without any loss.
constexpr float kRandomLossAvgGain = 0.02f;
constexpr float kRandomLossQueueDelayFraction = 0.25f;
constexpr double kRandomLossTrendLimit = 0.2;
constexpr float kRandomLossMaxShare = 0.2f;
constexpr float kRandomLossSentHeadroom = 1.05f;
// A path that lost capacity delivers well below what it delivered before (a third after a drop
// from 3 to 1 Mbit/s); random loss of at most the share above leaves the delivered rate near
// the earlier one.
constexpr float kRandomLossDeliveredShare = 0.5f;
constexpr uint64_t kLossFreeTime_us = 1000000;

class RandomLossTolerance {
 public:
  // At every packet declared lost: whether the loss looks like the radio link's rather than the
  // queue's. delayTarget is the queue delay target that a short queue is judged by (the
  // configured one, where the steady-link lever has lowered the controller's: a lowered target
  // took most losses for the queue's).
  bool onLoss(uint64_t now, const BrensoTx& tx, float delayTarget);
  // At every window update: the loss-free delivered rate and the slow averages.
  void onWindowUpdate(uint64_t now, const BrensoTx& tx);
  bool looksRandom(const BrensoTx& tx, float delayTarget) const;

  uint64_t lastLossT_us = 0;       // the last packet declared lost
  float lossFreeDelivered = 0.0f;  // arrived bit/s after kLossFreeTime_us without loss; 0: none
  float sentRateAvg = 0.0f;        // the sent rate, averaged over about half a second
  float slowQueueDelay = 0.0f;     // the queue delay, averaged over about half a second
};
