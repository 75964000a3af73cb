#include "BrensoTxSteadyFloor.h"

#include <algorithm>

#include "BrensoTx.h"

namespace {

// How long the link must be steady before the target falls, how long its glide to the floor
// takes, and the queue delay (x the configured target) that ends it.
constexpr uint64_t kSteadyHold_us = 1000000;
constexpr float kSteadyGlide_s = 2.0f;
constexpr float kSteadyRise = 1.2f;
// The sent rate stays within this factor either way of its value at the spell's start.
constexpr float kSteadyRateBand = 1.25f;
// A queue shorter than this share of the floor leaves capacity unused: the link is not steady.
constexpr float kSteadySpare = 0.25f;

}  // namespace

void SteadyTargetFloor::onWindowUpdate(uint64_t now, BrensoTx& tx) {
  const float floor = tx.levers.steadyFloor;
  if (floor >= tx.queueDelayTargetMin) return;
  const bool rateMoved = tx.rateTransmittedAvg > kSteadyRateBand * rate ||
                         tx.rateTransmittedAvg * kSteadyRateBand < rate;
  const bool upset = tx.lossEvent || tx.ecnCeEvent || tx.inFastStart || tx.nStreams != streams ||
                     tx.queueDelay > kSteadyRise * tx.queueDelayTargetMin || rateMoved ||
                     tx.queueDelay < kSteadySpare * floor;
  if (upset || sinceT_us == 0) {
    tx.queueDelayTarget = tx.queueDelayTargetMin;
    sinceT_us = now;
    lastT_us = now;
    streams = tx.nStreams;
    rate = tx.rateTransmittedAvg;
    return;
  }
  if (now - sinceT_us < kSteadyHold_us) {
    lastT_us = now;
    return;
  }
  // The glide starts when the hold ends, not at the last update within it.
  const float dT = float(now - std::max(lastT_us, sinceT_us + kSteadyHold_us)) * 1e-6f;
  const float step = (tx.queueDelayTargetMin - floor) * dT / kSteadyGlide_s;
  tx.queueDelayTarget = std::max(floor, tx.queueDelayTarget - step);
  lastT_us = now;
}

float SteadyTargetFloor::targetBeforeLowering(const BrensoTx& tx) {
  return tx.levers.steadyFloor > 0.0f && tx.queueDelayTarget < tx.queueDelayTargetMin
             ? tx.queueDelayTargetMin
             : tx.queueDelayTarget;
}
