// The fast-start queue limits (-startqueue, -firststart) of the sender's controller: fast start
// also ends once the queue delay exceeds a bound (the trend alone lets the queue grow far past
// the target before it ends fast start on a short round trip). -firststart bounds the first fast
// start only, the one at the flow's start (which overshoots most on a short round trip); fast
// starts re-armed later (after quiet seconds or a gap) end by the trend alone, or by
// -startqueue, so that a climb after a fade is not cut short.
#pragma once

struct SenderLevers;

class FastStartQueueLimit {
 public:
  // Fast start was re-armed (after quiet seconds or a feedback gap).
  void onRearm() { rearmed = true; }
  // Whether this queue delay (s) ends fast start; never with both limits off.
  bool endsFastStart(float queueDelay, const SenderLevers& levers) const;

  bool rearmed = false;  // fast start was re-armed at least once since the start
};
