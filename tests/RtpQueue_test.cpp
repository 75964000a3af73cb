/*
 * Checks the packet queue through the values it reports and the packets it hands back: first-in
 * first-out order, byte and packet totals, the empty state, and what happens when it is full or a
 * packet does not fit. Each test starts with a fresh queue from the fixture, fills it with
 * pushPacket and reads it back with pop or sendPacket. Some tests also look at the read and write
 * indices or set a field directly.
 */
#include "RtpQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The queue is about 2 MB, so tests keep it on the heap.
class RtpQueueTest : public ::testing::Test {
 protected:
  std::unique_ptr<RtpQueue> q = std::make_unique<RtpQueue>();
  // Longer than one slot, so the push of kRtpQueueItemBytes + 1 bytes still has a source buffer
  // that covers its stated size.
  unsigned char in[kRtpQueueItemBytes + 100] = {};
  unsigned char out[kRtpQueueItemBytes] = {};

  void pushPacket(int size, uint16_t seqNr, float t = 0.0f) {
    // Every byte carries the low byte of the sequence number, so a test can tell from the contents
    // which packet came out.
    memset(in, seqNr & 0xFF, sizeof(in));
    q->push(in, size, seqNr, t);
  }
};

TEST_F(RtpQueueTest, NewQueueIsEmpty) {
  EXPECT_EQ(q->sizeOfNextRtp(), -1);
  EXPECT_EQ(q->seqNrOfNextRtp(), -1);
  EXPECT_EQ(q->bytesInQueue(), 0);
  EXPECT_EQ(q->sizeOfQueue(), 0);
  // With no packet to measure from, the delay is 0 whatever the time passed in, negative times
  // included.
  EXPECT_EQ(q->getDelay(5.0f), 0.0f);
  EXPECT_EQ(q->getDelay(-5.0f), 0.0f);
  EXPECT_EQ(q->getSizeOfLastFrame(), 0);
  int size = 77;
  uint16_t seqNr = 88;
  out[0] = 0xAB;
  EXPECT_FALSE(q->pop(out, size, seqNr));
  EXPECT_FALSE(q->sendPacket(out, size, seqNr));
  // An empty queue leaves the buffer and both outputs untouched.
  EXPECT_EQ(size, 77);
  EXPECT_EQ(seqNr, 88);
  EXPECT_EQ(out[0], 0xAB);
}

TEST_F(RtpQueueTest, SizesFollowPushAndPop) {
  pushPacket(100, 1);
  pushPacket(1500, 2);
  pushPacket(20, 3);
  EXPECT_EQ(q->bytesInQueue(), 1620);
  EXPECT_EQ(q->sizeOfNextRtp(), 100);
  EXPECT_EQ(q->sizeOfQueue(), 3);
  int size = 0;
  uint16_t seqNr = 0;
  ASSERT_TRUE(q->pop(out, size, seqNr));
  EXPECT_EQ(size, 100);
  EXPECT_EQ(seqNr, 1);
  EXPECT_EQ(q->bytesInQueue(), 1520);
  EXPECT_EQ(q->sizeOfNextRtp(), 1500);
  EXPECT_EQ(q->seqNrOfNextRtp(), 2);
  // sendPacket takes the next packet just as pop does: after packet 1 has gone, it returns packet
  // 2 with its 1500 bytes, checked at both ends.
  ASSERT_TRUE(q->sendPacket(out, size, seqNr));
  EXPECT_EQ(size, 1500);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1499], 2);
}

TEST_F(RtpQueueTest, CopiesThePacketBytes) {
  for (int n = 0; n < 300; n++) in[n] = static_cast<unsigned char>(n * 7);
  q->push(in, 300, 9, 0.0f);
  memset(in, 0, sizeof(in));  // the queue keeps its own copy
  int size = 0;
  uint16_t seqNr = 0;
  ASSERT_TRUE(q->pop(out, size, seqNr));
  ASSERT_EQ(size, 300);
  for (int n = 0; n < 300; n++) ASSERT_EQ(out[n], static_cast<unsigned char>(n * 7)) << n;
}

TEST_F(RtpQueueTest, HighestSequenceNumberIsNotTheEmptyMark) {
  pushPacket(10, 65535);
  // The empty mark is -1, so the result must stay wider than 16 bits: cut to uint16_t, -1 would
  // equal 65535.
  EXPECT_EQ(q->seqNrOfNextRtp(), 65535);
}

TEST_F(RtpQueueTest, DelayOfOldestPacketIsNotClamped) {
  pushPacket(10, 1, 1.25f);
  pushPacket(10, 2, 3.0f);
  // The delay is the given time minus the oldest packet's time: 2.0 - 1.25 = 0.75. The packet
  // stamped 3.0 plays no part.
  EXPECT_FLOAT_EQ(q->getDelay(2.0f), 0.75f);
  EXPECT_FLOAT_EQ(q->getDelay(1.0f), -0.25f);
}

TEST_F(RtpQueueTest, FullQueueDropsAndWrapsInOrder) {
  for (int n = 0; n < kRtpQueueSize; n++) pushPacket(10 + n % 7, static_cast<uint16_t>(n));
  const int fullBytes = q->bytesInQueue();
  EXPECT_EQ(q->sizeOfQueue(), kRtpQueueSize);
  pushPacket(999, 5000);  // the 1025th push changes nothing
  EXPECT_EQ(q->sizeOfQueue(), kRtpQueueSize);
  EXPECT_EQ(q->bytesInQueue(), fullBytes);
  EXPECT_EQ(q->sizeOfNextRtp(), 10);
  EXPECT_EQ(q->seqNrOfNextRtp(), 0);

  int size = 0;
  uint16_t seqNr = 0;
  ASSERT_TRUE(q->pop(out, size, seqNr));  // frees exactly one slot
  pushPacket(50, 1024);
  pushPacket(60, 1025);  // full again: dropped
  EXPECT_EQ(q->sizeOfQueue(), kRtpQueueSize);
  // The 1024 first pushes end at slot 1023, the next accepted one wraps to slot 0, and the dropped
  // one does not move the index.
  EXPECT_EQ(q->writeIndex, 0);

  // Everything comes out in push order across the wrap from the last slot to slot 0.
  for (int n = 1; n <= kRtpQueueSize; n++) {
    ASSERT_TRUE(q->pop(out, size, seqNr));
    ASSERT_EQ(seqNr, n);
  }
  // The last packet out is number 1024 with 50 bytes, so the 60-byte push left no trace.
  EXPECT_EQ(size, 50);
  EXPECT_FALSE(q->pop(out, size, seqNr));
  EXPECT_EQ(q->bytesInQueue(), 0);
  EXPECT_EQ(q->sizeOfNextRtp(), -1);
}

TEST_F(RtpQueueTest, ClearBehavesAsNewButKeepsLastFrameSize) {
  pushPacket(100, 1);
  pushPacket(200, 2);
  q->lastFrameSize = 321;
  q->clear();
  EXPECT_EQ(q->sizeOfNextRtp(), -1);
  EXPECT_EQ(q->seqNrOfNextRtp(), -1);
  EXPECT_EQ(q->bytesInQueue(), 0);
  EXPECT_EQ(q->sizeOfQueue(), 0);
  EXPECT_EQ(q->getDelay(1.0f), 0.0f);
  EXPECT_EQ(q->writeIndex, -1);
  EXPECT_EQ(q->readIndex, 0);
  EXPECT_EQ(q->getSizeOfLastFrame(), 321);
  pushPacket(30, 3);
  int size = 0;
  uint16_t seqNr = 0;
  ASSERT_TRUE(q->pop(out, size, seqNr));
  EXPECT_EQ(seqNr, 3);
}

TEST_F(RtpQueueTest, PacketSizesAtTheSlotLimit) {
  struct Case {
    const char* name;
    int size;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"empty packet", 0, true},
      {"exactly one slot", kRtpQueueItemBytes, true},
      {"one byte too long", kRtpQueueItemBytes + 1, false},
      {"negative size", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q->clear();
    pushPacket(c.size, 7);
    EXPECT_EQ(q->sizeOfQueue(), c.kept ? 1 : 0);
    EXPECT_EQ(q->bytesInQueue(), c.kept ? c.size : 0);
    // A queued empty packet reports size 0, which stays distinct from the -1 of an empty queue.
    EXPECT_EQ(q->sizeOfNextRtp(), c.kept ? c.size : -1);
  }
}

}  // namespace
