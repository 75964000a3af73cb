/*
 * Checks the queue delay against a single selected limit.
 */
#include "BrensoTxStartLimit.h"

#include "sender/levers.h"

bool FastStartQueueLimit::endsFastStart(float queueDelay, const SenderLevers& levers) const {
  // Until a re-arm, a positive firstStart replaces even a smaller startQueue.
  const float limit = levers.firstStart > 0.0f && !rearmed ? levers.firstStart : levers.startQueue;
  return limit > 0.0f && queueDelay > limit;
}
