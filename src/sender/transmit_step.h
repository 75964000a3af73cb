// One turn of the sender's transmit loop: a transmit burst and the plan of the next one. The
// program's transmit thread and the simulator both run it, each with its own port and clock.
#pragma once

#include <cstdint>

#include "BrensoTx.h"
#include "sender/transmit_burst.h"
#include "sender/wake.h"

struct TransmitStep {
  uint32_t sleep_us = kTxIdlePoll_us;  // the burst's sleep, as a thread that polls would take it
  TxWakePlan plan;                     // when to run the next burst
};

namespace transmit_step_detail {

// Passes the burst's questions on to the port and keeps the last answers, which tell an idle end
// of the burst (nothing may be sent) from one that waits for pacing.
template <class Port>
struct AnswerWatch {
  Port& port;
  float lastAnswer = -1.0f;  // the controller's last grant
  int lastQueued = 0;        // the granted queue's length at the last look
  float isOkToTransmit(uint64_t time_us, uint32_t& ssrc) {
    lastAnswer = port.isOkToTransmit(time_us, ssrc);
    return lastAnswer;
  }
  int sizeOfQueue(uint32_t ssrc) {
    lastQueued = port.sizeOfQueue(ssrc);
    return lastQueued;
  }
  void popSendAndReport(uint64_t time_us, uint32_t ssrc) { port.popSendAndReport(time_us, ssrc); }
};

}  // namespace transmit_step_detail

// Runs one burst at time_us with port (see runTransmitBurst) and plans the next one from how it
// ended; tx is the controller the port asks, and the caller holds whatever guards it.
template <class Port>
TransmitStep runTransmitStep(uint64_t time_us, float& accumulatedPaceTime, Port& port,
                             const BrensoTx& tx) {
  transmit_step_detail::AnswerWatch<Port> watch{port};
  TransmitStep step;
  step.sleep_us = runTransmitBurst(time_us, accumulatedPaceTime, watch);
  const bool idle = txBurstEndedIdle(watch.lastAnswer, watch.lastQueued);
  const uint64_t change = idle ? tx.nextTransmitChangeTime_us(time_us) : kTxNever_us;
  step.plan = planTxWake(time_us, step.sleep_us, idle, change);
  return step;
}
