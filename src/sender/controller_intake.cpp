#include "sender/controller_intake.h"

#include "sender/wake.h"

void queueCameraPacket(RtpQueue& queue, BrensoTx& tx, uint32_t ssrc, const unsigned char* packet,
                       int size, uint16_t seqNr, uint64_t time_us) {
  if (size < 0 || size > kRtpQueueItemBytes) return;
  // The queue's clock is the sender's time in seconds.
  queue.push(packet, size, seqNr, static_cast<float>(time_us) * 0.000001f);
  tx.newMediaFrame(time_us, ssrc, size);
}

void FeedbackIntake::take(const uint8_t* feedback, int size) {
  tx_.incomingFeedback(time_us_, feedback, size);
  taken_ = true;
}

bool FeedbackIntake::wakesTransmit() const {
  if (!taken_) return false;
  // Every stream's queue is a camera's: the controller knows them all.
  bool anyQueued = false;
  for (int i = 0; i < tx_.nStreams && !anyQueued; ++i)
    anyQueued = tx_.streams[i]->rtpQueue->sizeOfQueue() > 0;
  return txFeedbackIsEvent(anyQueued, changeBefore_us_, tx_.nextTransmitChangeTime_us(time_us_));
}
