#include "sender/wake.h"

namespace {

// The first question on the grid at or after t (the grid base itself when t lies before it).
uint64_t onGrid(uint64_t gridBase_us, uint64_t t) {
  if (t <= gridBase_us) return gridBase_us;
  const uint64_t steps = (t - gridBase_us + kTxIdlePoll_us - 1) / kTxIdlePoll_us;
  // Far beyond any run: treated as never rather than wrapped around.
  if (steps > (kTxNever_us - gridBase_us) / kTxIdlePoll_us) return kTxNever_us;
  return gridBase_us + steps * kTxIdlePoll_us;
}

}  // namespace

TxWakePlan planTxWake(uint64_t burst_us, uint32_t sleep_us, bool idle,
                      uint64_t controllerChange_us) {
  TxWakePlan plan;
  plan.gridBase_us = burst_us + sleep_us;
  plan.onEvents = idle;
  if (!idle) {
    plan.at_us = plan.gridBase_us;
  } else {
    plan.at_us = controllerChange_us == kTxNever_us ? kTxNever_us
                                                    : onGrid(plan.gridBase_us, controllerChange_us);
  }
  return plan;
}

uint64_t txBurstTimeAfterEvent(const TxWakePlan& plan, uint64_t event_us) {
  if (!plan.onEvents) return plan.at_us;
  const uint64_t t = onGrid(plan.gridBase_us, event_us);
  return t < plan.at_us ? t : plan.at_us;
}
