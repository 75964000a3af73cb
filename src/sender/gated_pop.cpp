/*
 * Takes one packet off a stream's queue for sending: a held stream is emptied instead, otherwise
 * late frames go first, then the popped packet is reported to the controller.
 */
#include "sender/gated_pop.h"

#include "sender/held_drop.h"

GatedPop popThroughFrameGate(RtpQueue& queue, FrameGateState& gate, const SenderLevers& levers,
                             BrensoTx& tx, uint32_t ssrc, uint64_t time_us, int wireOverheadBytes,
                             unsigned char* packet) {
  GatedPop out;
  if (levers.holdBack && dropHeldFrames(queue, tx, ssrc, time_us, packet, out)) return out;
  const bool gated = levers.frameDeadline > 0;
  if (gated) {
    // The queue's clock: the enqueue times are the sender's time in seconds.
    const float now_s = static_cast<float>(time_us) * 0.000001f;
    // framesDropped is a running total for the stream, so going from 7 to 9 means 2 frames here.
    const uint64_t droppedBefore = gate.framesDropped;
    frameGateBeforeSend(queue, gate, levers, tx, ssrc, time_us, now_s, out.askKeyFrame);
    out.framesDropped = static_cast<int>(gate.framesDropped - droppedBefore);
  }
  out.popped = queue.pop(packet, out.size, out.seqNr);
  // The gate may have emptied the queue, and then nothing is recorded as sent.
  if (!out.popped) return out;
  if (gated) frameGateSent(gate, packet, time_us);
  tx.addTransmitted(time_us, ssrc, out.size + wireOverheadBytes, out.seqNr);
  return out;
}
