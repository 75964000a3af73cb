/*
 * Packets are copied into preallocated slots on push and copied out in arrival order on pop, so no
 * memory is allocated per packet. The used mark on the slot at readIndex decides whether there is
 * a head packet. Push, pop and clear keep the marks, both indices, the totals and the cached head
 * size in step, and the size queries just return those stored values.
 */
#include "RtpQueue.h"

#include <cstring>

RtpQueue::RtpQueue() {
  for (int n = 0; n < kRtpQueueSize; n++) {
    items[n] = new RtpQueueItem();
  }
}

RtpQueue::~RtpQueue() {
  for (int n = 0; n < kRtpQueueSize; n++) {
    delete items[n];
  }
}

void RtpQueue::clear() {
  for (int n = 0; n < kRtpQueueSize; n++) {
    items[n]->used = false;
  }
  // Both indices restart together: the next push then fills slot 0, exactly where the reader
  // looks.
  writeIndex = -1;
  readIndex = 0;
  queuedBytes = 0;
  queuedPackets = 0;
  nextPacketSize = -1;
}

int RtpQueue::sizeOfNextRtp() {
  return nextPacketSize;
}

int RtpQueue::seqNrOfNextRtp() {
  if (!items[readIndex]->used) return -1;
  return items[readIndex]->seqNr;
}

int RtpQueue::bytesInQueue() {
  return queuedBytes;
}

int RtpQueue::sizeOfQueue() {
  return queuedPackets;
}

float RtpQueue::getDelay(float now) {
  if (!items[readIndex]->used) return 0.0f;
  return now - items[readIndex]->enqueueTime;
}

int RtpQueue::getSizeOfLastFrame() {
  return lastFrameSize;
}

void RtpQueue::push(const void* buffer, int size, uint16_t seqNr, float enqueueTime) {
  // A packet that does not fit a slot is treated like one that finds no free slot.
  if (size < 0 || size > kRtpQueueItemBytes) return;
  // After a clear, -1 + 1 gives slot 0; after slot 1023, 1024 wraps to 0.
  int candidate = writeIndex + 1;
  if (candidate == kRtpQueueSize) candidate = 0;
  // Fullness is decided by the next slot's mark, so all slots can hold packets at once.
  if (items[candidate]->used) return;
  writeIndex = candidate;
  RtpQueueItem* item = items[writeIndex];
  if (size > 0) memcpy(item->packet, buffer, size);
  item->seqNr = seqNr;
  item->size = size;
  item->enqueueTime = enqueueTime;
  item->used = true;
  queuedBytes += size;
  queuedPackets += 1;
  computeSizeOfNextRtp();
}

bool RtpQueue::pop(void* buffer, int& size, uint16_t& seqNr) {
  RtpQueueItem* item = items[readIndex];
  if (!item->used) return false;
  size = item->size;
  if (size > 0) memcpy(buffer, item->packet, size);
  seqNr = item->seqNr;
  item->used = false;
  readIndex += 1;
  if (readIndex == kRtpQueueSize) readIndex = 0;
  queuedBytes -= size;
  queuedPackets -= 1;
  // Must follow the step of readIndex, or the cached size would describe the slot just emptied.
  computeSizeOfNextRtp();
  return true;
}

bool RtpQueue::sendPacket(void* buffer, int& size, uint16_t& seqNr) {
  RtpQueueIface* queue = this;
  if (queue->sizeOfQueue() > 0) {
    return pop(buffer, size, seqNr);
  }
  return false;
}

// A queued packet of zero bytes yields 0, distinct from -1 for empty.
void RtpQueue::computeSizeOfNextRtp() {
  nextPacketSize = items[readIndex]->used ? items[readIndex]->size : -1;
}
