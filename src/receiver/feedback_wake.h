// When the receiver's feedback thread makes its next pass.
//
// The thread decides exactly as one that makes a pass every kFeedbackPollInterval_us: after a
// pass at p such a poller looks at p + 500, p + 1000, ...; the thread sleeps to the first of these
// at or after the moment a pass can find something to do. Feedback can only become due at a time
// that the generator's state names (feedbackDueTime), and that state changes only when the
// receive loop hands it packets or the thread itself sends feedback: the receive loop brings the
// planned pass forward (and wakes the thread) when its packets make feedback due earlier. The
// keep-alive is due half a second after the last datagram sent to the sender.
#pragma once

#include <cstdint>

#include "BrensoRx.h"

// The thread's plan, shared with the receive loop under the generator's lock.
struct FeedbackSchedule {
  uint64_t interval_us = 0;      // the feedback interval the thread decides with
  uint64_t gridBase_us = 0;      // the poller's passes fall on gridBase_us + k * 500 us
  uint64_t feedbackPass_us = 0;  // the first pass that can send feedback
};

// The earliest time from now_us on at which isFeedbackDue(rx, t, interval_us) holds, with the
// generator as it is: now_us when it holds already, UINT64_MAX while no stream has news.
uint64_t feedbackDueTime(BrensoRx& rx, uint64_t now_us, uint64_t interval_us);

// After a pass at pass_us (the generator's lock held, after any feedback of the pass was
// written): the next pass for feedback with the interval now in force.
void planFeedbackPass(FeedbackSchedule& s, BrensoRx& rx, uint64_t pass_us, uint64_t interval_us);

// The pass at which a keep-alive is due, after the last datagram to the sender at lastPunch_us.
uint64_t keepAlivePass(const FeedbackSchedule& s, uint64_t lastPunch_us);

// The receive loop has handed packets to rx at now_us (lock held): brings the feedback pass
// forward when they made feedback due earlier. True when the sleeping thread must be woken.
bool bringFeedbackPassForward(FeedbackSchedule& s, BrensoRx& rx, uint64_t now_us);
