// When the sender's transmit thread asks the controller next.
//
// The thread decides exactly as one that asks every kTxIdlePoll_us while nothing may be sent,
// but it sleeps through the questions whose answer cannot have changed. After a burst at burst_us
// that ended with a sleep of sleep_us, such a poller asks at burst_us + sleep_us and, while it
// gets nothing, again every kTxIdlePoll_us: its questions fall on a grid. A pacing sleep (the
// burst was stopped by the accumulated pacing time) is slept in one piece whatever happens. An
// idle end (the controller answered -1, or the granted queue was empty) lasts until the first
// question on the grid at or after something that can change the answer: a timer of the
// controller (nextTransmitChangeTime_us), a packet pushed into a camera queue or feedback.
//
// The camera control and the log line need no wake-up here: what they call (getTargetBitrate,
// getShortLog) changes nothing that isOkToTransmit reads. The queues age without a wake-up too:
// a queue is discarded only inside newMediaFrame (after a push) or in the periodic rate update,
// which is one of the controller's timers.
#pragma once

#include <cstdint>

#include "sender/transmit_burst.h"

constexpr uint64_t kTxNever_us = UINT64_MAX;  // no burst until an event

struct TxWakePlan {
  uint64_t at_us = 0;        // sender time of the next burst unless an event comes first
  bool onEvents = false;     // a pushed packet or feedback may bring the burst forward
  uint64_t gridBase_us = 0;  // the poller's questions fall on gridBase_us + k * kTxIdlePoll_us
};

// Whether a burst ended because nothing may be sent, from the controller's last answer and the
// length of the queue it granted last (as the burst's port saw them).
inline bool txBurstEndedIdle(float lastAnswer, int lastQueued) {
  return lastAnswer == -1.0f || lastQueued == 0;
}

// The plan after a burst at burst_us that asked for sleep_us. idle: the burst ended because
// nothing may be sent. controllerChange_us: the controller's nextTransmitChangeTime_us at
// burst_us (kTxNever_us when only an event can change its answer).
TxWakePlan planTxWake(uint64_t burst_us, uint32_t sleep_us, bool idle,
                      uint64_t controllerChange_us);

// Whether feedback handed to the controller is an event for the transmit thread. changeBefore_us
// and changeAfter_us: the controller's nextTransmitChangeTime_us at the feedback's time, asked
// just before and just after the controller took it. While no camera queue holds a packet every
// question is answered -1 (there is nothing to grant), and what a question does besides is the
// controller's timers; so unless a packet is queued or the feedback moved a timer, the thread's
// plan stands and waking it would only repeat the answer.
inline bool txFeedbackIsEvent(bool anyQueued, uint64_t changeBefore_us, uint64_t changeAfter_us) {
  return anyQueued || changeBefore_us != changeAfter_us;
}

// The burst time for an event at event_us (a packet pushed, feedback handed to the controller):
// the poller's first question at or after it, or the planned time if that comes first. Events
// do not shorten a pacing sleep.
uint64_t txBurstTimeAfterEvent(const TxWakePlan& plan, uint64_t event_us);
