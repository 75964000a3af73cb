/*
 * Computes when the feedback thread next has to run, rounded up to its polling grid. Each pass
 * moves the grid's base and plans from there; packets handed over later can only bring that plan
 * forward on the same grid.
 */
#include "receiver/feedback_wake.h"

#include "common/poll_grid.h"
#include "receiver/timing.h"

namespace {

uint64_t onGrid(const FeedbackSchedule& s, uint64_t t) {
  return firstPollAtOrAfter(s.gridBase_us, kFeedbackPollInterval_us, t);
}

}  // namespace

uint64_t feedbackDueTime(BrensoRx& rx, uint64_t now_us, uint64_t interval_us) {
  // The same tests as isFeedbackDue, in its order; between two calls only time moves on.
  if (!rx.isFeedback()) return kPollNever_us;
  if (rx.checkIfFlushAck()) return now_us;
  const uint64_t last = rx.getLastFeedbackT();
  if (now_us - last > interval_us) return now_us;
  // With last 1000 and interval 200, time 1200 is not yet due, so 1201 is returned.
  return last + interval_us + 1;  // now_us lies in [last, last + interval_us]
}

void planFeedbackPass(FeedbackSchedule& s, BrensoRx& rx, uint64_t pass_us, uint64_t interval_us) {
  s.interval_us = interval_us;
  s.gridBase_us = pass_us + kFeedbackPollInterval_us;
  // Uses the new grid base, since this pass is already over.
  s.feedbackPass_us = onGrid(s, feedbackDueTime(rx, s.gridBase_us, interval_us));
}

uint64_t keepAlivePass(const FeedbackSchedule& s, uint64_t lastPunch_us) {
  return onGrid(s, lastPunch_us + kKeepAliveInterval_us + 1);
}

bool bringFeedbackPassForward(FeedbackSchedule& s, BrensoRx& rx, uint64_t now_us) {
  const uint64_t pass = onGrid(s, feedbackDueTime(rx, now_us, s.interval_us));
  if (pass >= s.feedbackPass_us) return false;
  s.feedbackPass_us = pass;
  return true;
}
