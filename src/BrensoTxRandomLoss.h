// The random-loss lever (-randomloss) of the sender's controller: a loss on a short queue whose
// delay does not rise, while most of what is sent arrives and no more is sent than arrived
// without loss, raises no loss event: no window or rate cut, the queue delay keeps steering. A
// radio link's random loss would otherwise hold the cameras at their lowest steps for as long
// as it lasts and for seconds after. Any other loss cuts as usual, and so does a loss of a
// short queue's overflow (see kOverflowShare).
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
// A drop-tail queue that holds less than the delay target overflows before the delay steers the
// window, and drops its packets while its delay is at its highest; random loss strikes at any
// height. A loss is taken for such a queue's overflow when it and the losses before it, at
// least kOverflowLosses one after another, each came at the top of a short queue: the highest queue
// delay of the last one to two round trips at least kOverflowShare of the highest of the last one
// to two spans of kOverflowSpan_us, that highest below the delay target, and the recent one not a
// short queue (kRandomLossQueueDelayFraction of the target). Behind a 50 ms queue the losses came
// within 15 % of the queue's highest delay, one after another; random loss on a queue held near its
// highest by the delay target (a loss spell on a steady link) lost up to four so.
constexpr float kOverflowShare = 0.85f;
constexpr uint64_t kOverflowSpan_us = 5000000;
constexpr int kOverflowLosses = 5;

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
  // Whether the queue delay of the last round trips stands at the top of a queue shorter than
  // delayTarget.
  bool atShortQueueTop(float delayTarget) const;

  uint64_t lastLossT_us = 0;       // the last packet declared lost
  float lossFreeDelivered = 0.0f;  // arrived bit/s after kLossFreeTime_us without loss; 0: none
  float sentRateAvg = 0.0f;        // the sent rate, averaged over about half a second
  float slowQueueDelay = 0.0f;     // the queue delay, averaged over about half a second
  // The highest queue delay of the current and the previous round trip ([0] the current), and
  // of the current and the previous kOverflowSpan_us, with the starts of the current spans.
  float recentPeak[2] = {};
  uint64_t recentSinceT_us = 0;
  float spanPeak[2] = {};
  uint64_t spanSinceT_us = 0;
  int lossesAtTop = 0;  // the latest losses one after another at a short queue's top

 private:
  // At every window update and every loss: the queue delay into both peaks.
  void trackQueueDelayPeaks(uint64_t now, const BrensoTx& tx);
};
