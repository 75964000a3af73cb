/*
 * Turns the end of one transmit burst into the time of the next, rounding wake-ups that depend on
 * events up to a polling grid.
 */
#include "sender/wake.h"

#include "common/poll_grid.h"

namespace {

uint64_t onGrid(uint64_t gridBase_us, uint64_t t) {
  return firstPollAtOrAfter(gridBase_us, kTxIdlePoll_us, t);
}

}  // namespace

TxWakePlan planTxWake(uint64_t burst_us, uint32_t sleep_us, bool idle,
                      uint64_t controllerChange_us) {
  TxWakePlan plan;
  plan.gridBase_us = burst_us + sleep_us;
  plan.onEvents = idle;
  // With a grid base of 1010 and a change at 1023, the burst is planned for 1030.
  plan.at_us = idle ? onGrid(plan.gridBase_us, controllerChange_us) : plan.gridBase_us;
  return plan;
}

uint64_t txBurstTimeAfterEvent(const TxWakePlan& plan, uint64_t event_us) {
  if (!plan.onEvents) return plan.at_us;
  const uint64_t t = onGrid(plan.gridBase_us, event_us);
  return t < plan.at_us ? t : plan.at_us;
}
