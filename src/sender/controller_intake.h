// What the sender's receive steps hand the controller: a camera's packet to queue, and feedback
// from the receiver. The program's receive threads and the simulator both run these, under the
// controller locks in the program.
#pragma once

#include <cstdint>

#include "BrensoTx.h"
#include "RtpQueue.h"

// Queues one packet of stream ssrc that arrived at time_us and tells the controller of it. A
// full queue drops the packet silently; the controller still hears of it. A packet longer than a
// slot is not queued and the controller does not hear of it: it is no media the camera delivered
// (the camera intake counts and reports it before it gets here).
void queueCameraPacket(RtpQueue& queue, BrensoTx& tx, uint32_t ssrc, const unsigned char* packet,
                       int size, uint16_t seqNr, uint64_t time_us);

// One hand-over of feedback at one time: every datagram that arrived together is taken, then
// wakesTransmit says whether the transmit loop must look again.
class FeedbackIntake {
 public:
  FeedbackIntake(BrensoTx& tx, uint64_t time_us)
      : tx_(tx), time_us_(time_us), changeBefore_us_(tx.nextTransmitChangeTime_us(time_us)) {}

  // One feedback datagram (opened, not a keep-alive).
  void take(const uint8_t* feedback, int size);
  // Whether the feedback taken can change the transmit loop's plan: false when none was taken.
  bool wakesTransmit() const;

 private:
  BrensoTx& tx_;
  uint64_t time_us_;
  uint64_t changeBefore_us_;  // the controller's next change before the first datagram
  bool taken_ = false;
};
