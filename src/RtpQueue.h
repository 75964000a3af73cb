// A bounded first-in, first-out queue of whole RTP packets, one per camera stream.
//
// The controller sees the queue only through RtpQueueIface: it reads sizes and the head
// packet's waiting time, or empties the queue. The application pushes received packets and
// pops the head packet when the controller grants a transmission. The queue has no lock of
// its own: callers serialise every access (the sender holds its queue mutex).
#pragma once

#include <cstdint>

// Number of packet slots of every queue.
constexpr int kRtpQueueSize = 1024;
// Bytes of one slot: the largest packet a queue keeps. Longer packets are dropped.
constexpr int kRtpQueueItemBytes = 2000;

// One slot of the ring.
struct RtpQueueItem {
  unsigned char packet[kRtpQueueItemBytes];  // copy of the whole RTP packet
  int size = 0;                              // valid bytes in packet
  uint16_t seqNr = 0;                        // RTP sequence number, host order
  float enqueueTime;                         // push time in the caller's unit (seconds)
  bool used = false;                         // holds a packet not yet taken out
};

// What the controller may ask of a stream's queue.
class RtpQueueIface {
 public:
  // Drops every queued packet.
  virtual void clear() = 0;
  // Size in bytes of the oldest queued packet, -1 when the queue is empty.
  virtual int sizeOfNextRtp() = 0;
  // RTP sequence number (0..65535) of the oldest queued packet, -1 when empty.
  virtual int seqNrOfNextRtp() = 0;
  // Sum of the sizes of all queued packets.
  virtual int bytesInQueue() = 0;
  // Number of queued packets.
  virtual int sizeOfQueue() = 0;
  // How long the oldest packet has waited: now minus its enqueue time (no clamping), 0 when
  // the queue is empty.
  virtual float getDelay(float now) = 0;
  // Size of the last media frame as far as the queue records it.
  virtual int getSizeOfLastFrame() = 0;

 protected:
  // Queues are never deleted through the interface.
  ~RtpQueueIface() = default;
};

class RtpQueue : public RtpQueueIface {
 public:
  RtpQueue();
  ~RtpQueue();
  RtpQueue(const RtpQueue&) = delete;
  RtpQueue& operator=(const RtpQueue&) = delete;

  void clear() override;
  int sizeOfNextRtp() override;
  int seqNrOfNextRtp() override;
  int bytesInQueue() override;
  int sizeOfQueue() override;
  float getDelay(float now) override;
  int getSizeOfLastFrame() override;

  // Appends one packet. A push into a full queue, or of a packet that does not fit a slot
  // (negative size or more than kRtpQueueItemBytes), is dropped silently.
  void push(const void* buffer, int size, uint16_t seqNr, float enqueueTime);
  // Takes out the oldest packet into buffer (which must hold kRtpQueueItemBytes bytes) and
  // returns true; on an empty queue returns false and touches nothing.
  bool pop(void* buffer, int& size, uint16_t& seqNr);
  // pop, if sizeOfQueue() reports a packet.
  bool sendPacket(void* buffer, int& size, uint16_t& seqNr);
  // Refreshes nextPacketSize from the slot at readIndex.
  void computeSizeOfNextRtp();

  // The ring: every slot is allocated once by the constructor. The used slots are exactly
  // the queuedPackets slots from readIndex onward, wrapping from the last slot to 0.
  RtpQueueItem* items[kRtpQueueSize];
  int writeIndex = -1;  // slot of the most recent push; -1 after construction or clear()
  int readIndex = 0;    // oldest slot not yet taken out
  int lastFrameSize = 0;
  int queuedBytes = 0;
  int queuedPackets = 0;
  int nextPacketSize = -1;  // size of the slot at readIndex if used, else -1
};
