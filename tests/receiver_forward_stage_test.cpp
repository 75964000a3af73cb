#include <gtest/gtest.h>

#include "receiver/forward_stage.h"

namespace {

// The receive loop hands slots over; the forwarding thread takes them in order. The loop may not
// receive into a slot that the thread has not finished, and the counters wrap the ring.
TEST(ForwardRing, SlotsPassInOrderAndAreNotReusedEarly) {
  ForwardRing<4> ring;
  EXPECT_FALSE(ring.forwarderBusy());
  EXPECT_FALSE(ring.hasWork());
  for (int round = 0; round < 3; ++round) {  // across the wrap of the ring
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(ring.receiveSlotFree());
      ring.handOver();
    }
    // Three outstanding: the loop's fourth slot is free, a fifth would not be.
    EXPECT_TRUE(ring.receiveSlotFree());
    ring.handOver();
    EXPECT_FALSE(ring.receiveSlotFree()) << "round " << round;
    EXPECT_TRUE(ring.forwarderBusy());
    const int first = ring.forwardSlot();
    EXPECT_EQ(ring.receiveSlot(), first) << "the loop waits for the oldest slot";
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(ring.hasWork());
      EXPECT_EQ(ring.forwardSlot(), (first + k) % 4);
      ring.forwarded();
      EXPECT_TRUE(ring.receiveSlotFree());
    }
    EXPECT_FALSE(ring.hasWork());
    EXPECT_FALSE(ring.forwarderBusy());
  }
}

}  // namespace
