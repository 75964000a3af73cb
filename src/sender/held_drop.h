// Lever -holdback on the transmit side: a stream the controller holds back on a weak link sends
// none of its frames; they are dropped whole in the sender, as the frame gate drops a late frame.
#pragma once

#include <cstdint>

#include "BrensoTx.h"
#include "RtpQueue.h"
#include "sender/gated_pop.h"

// Takes the hold-back decision at time_us (the controller locks held) and, when stream ssrc is
// held, empties its queue through packet (kRtpQueueItemBytes of room), counting the frames in
// out.framesDropped; returns whether it was held. The first grant after a hold ends sets
// out.askKeyFrame: the frames after it refer to frames that were never sent.
bool dropHeldFrames(RtpQueue& queue, BrensoTx& tx, uint32_t ssrc, uint64_t time_us,
                    unsigned char* packet, GatedPop& out);
