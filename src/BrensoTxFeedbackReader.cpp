// The controller's reader of the receiver's feedback packet: the codec checks the few bytes
// that identify a report and the fields go to the feedback processing.

#include <cstdint>

#include "BrensoTx.h"
#include "wire/feedback_packet.h"

void BrensoTx::incomingFeedback(uint64_t time, const void* buffer, int size) {
  FeedbackReport r;
  if (!readFeedbackPacket(static_cast<const uint8_t*>(buffer), size, &r)) return;
  incomingFeedback(time, r.mediaSsrc, r.timestamp, r.highestSeqNr, r.ackVector, r.ecnCeMarkedBytes);
}
