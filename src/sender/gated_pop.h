// The transmit burst's pop of one packet, through the whole-frame gate: the one step that both
// the sender's transmit thread and the simulator run for every packet granted.
#pragma once

#include <cstdint>

#include "BrensoTx.h"
#include "RtpQueue.h"
#include "sender/frame_gate.h"

// What one pop gave.
struct GatedPop {
  bool popped = false;  // a packet came out of the queue
  int size = 0;         // its bytes as queued (without any seal)
  uint16_t seqNr = 0;
  // The gate dropped a frame and the camera is to be asked for a key frame now.
  bool askKeyFrame = false;
  int framesDropped = 0;  // whole frames the gate dropped before this pop
};

// Pops the head packet of stream ssrc's queue into packet (kRtpQueueItemBytes of room) at
// time_us, the controller locks held. With a frame deadline (-framedeadline) the gate first drops
// the frames that cannot arrive in time and then records the packet that leaves; without one
// the gate's state is not touched. A packet that comes out is reported to the controller as
// transmitted, wireOverheadBytes longer than queued: the window counts what goes on the wire,
// and a sealed packet is longer.
GatedPop popThroughFrameGate(RtpQueue& queue, FrameGateState& gate, const SenderLevers& levers,
                             BrensoTx& tx, uint32_t ssrc, uint64_t time_us, int wireOverheadBytes,
                             unsigned char* packet);
