/*
 * Discards everything queued for a held stream and remembers this per slot, so that the first call
 * after release requests a key frame.
 */
#include "sender/held_drop.h"

#include "sender/frame_gate.h"

bool dropHeldFrames(RtpQueue& queue, BrensoTx& tx, uint32_t ssrc, uint64_t time_us,
                    unsigned char* packet, GatedPop& out) {
  updateHoldBack(tx, time_us);
  const int slot = streamSlot(tx, ssrc);
  if (slot < 0) return false;
  WeakLinkHoldBack::DroppedFrames& dropped = tx.holdBack.dropped[slot];
  if (!tx.holdBack.isHeld(slot)) {
    out.askKeyFrame = dropped.dropping;
    dropped.dropping = false;
    return false;
  }
  int size = 0;
  uint16_t seqNr = 0;
  while (queue.pop(packet, size, seqNr)) {
    const uint32_t ts = rtpTimestampOf(packet);
    // lastTs outlives the call, so a frame arriving across two calls counts once.
    if (!dropped.dropping || ts != dropped.lastTs) out.framesDropped++;
    dropped.dropping = true;
    dropped.lastTs = ts;
  }
  return true;
}
