/*
 * Turns the generator's state and the elapsed time into one yes-or-no answer.
 */
#include "receiver/feedback_decision.h"

bool isFeedbackDue(BrensoRx& rx, uint64_t now_us, uint64_t interval_us) {
  if (!rx.isFeedback()) return false;
  if (rx.checkIfFlushAck()) return true;
  return now_us - rx.getLastFeedbackT() > interval_us;
}
