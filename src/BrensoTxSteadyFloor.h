// The steady-link lever (-steadyfloor) of the sender's controller: once the link has been
// steady for kSteadyHold_us (no loss or CE event, no fast start, no new stream, the sent rate
// near the spell's, the queue delay not above kSteadyRise x the configured target nor below
// kSteadySpare x the floor), the queue delay target glides down to the floor over
// kSteadyGlide_s; any of those events puts it back to the configured target at once. A queue
// held at the configured target is then no longer the standing delay of a link whose capacity
// does not change.
#pragma once

#include <cstdint>

class BrensoTx;

class SteadyTargetFloor {
 public:
  // At every window update, before its reaction clears the events: lowers tx.queueDelayTarget
  // toward tx.levers.steadyFloor, or puts it back to the configured target. Does nothing for a
  // floor at or above the configured target.
  void onWindowUpdate(uint64_t now, BrensoTx& tx);
  // The queue delay target as it would be without the lowering (what the random-loss test
  // judges a queue short by).
  static float targetBeforeLowering(const BrensoTx& tx);

  uint64_t sinceT_us = 0;  // start of the current steady spell; 0: none yet
  uint64_t lastT_us = 0;   // the last window update that lowered the target
  int streams = 0;         // the streams registered when the spell began
  float rate = 0.0f;       // the averaged sent rate when the spell began
};
