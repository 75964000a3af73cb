// Lever -repair: a camera's picture stays broken from the first frame that does not arrive whole
// and in time until its next key frame, so the sender asks the camera for one when the feedback
// shows such a frame: one of its packets declared lost, or its last packet arriving after the
// frame's deadline (estimated from the packet's send time, the one-way delay and the queue
// delay). A key frame is large, so the requests are bounded: one outstanding per camera, the
// next only once the camera has answered (a key frame seen in its queue) or had
// kKeyRepairAnswerWait_us to. The frame gate runs it for every stream it gates.
#pragma once

#include <cstdint>

#include "BrensoTx.h"

// How long a camera is given to answer a key-frame request before another may go.
constexpr uint64_t kKeyRepairAnswerWait_us = 1000000;
// Frames whose fate the feedback is still to show, per stream; a frame that leaves this log
// unresolved (more than this many frames in flight) is not judged.
constexpr int kKeyRepairFrames = 32;
// A frame still unresolved after this long is not judged (its packets' records are gone).
constexpr uint64_t kKeyRepairGiveUp_us = 2000000;

// The bound on requests: at most one outstanding.
struct KeyRepairRequests {
  bool outstanding = false;
  uint64_t asked_us = 0;
};
// Whether a request may go now for a broken frame; if so it is recorded as outstanding.
bool keyRepairMayAsk(KeyRepairRequests& r, uint64_t now_us);
// A request made elsewhere (the frame gate's own after a drop) counts as outstanding too.
void keyRepairAsked(KeyRepairRequests& r, uint64_t now_us);
// A key frame from the camera was seen in its queue: the request is answered.
void keyRepairKeySeen(KeyRepairRequests& r);

// One frame sent: its packets' sequence numbers and when it must have arrived.
struct SentFrame {
  uint16_t firstSeq = 0, lastSeq = 0;
  uint64_t deadline_us = 0;  // capture + the frame deadline, sender clock
  uint64_t sent_us = 0;      // its first packet's send time
};

// What the feedback showed of one frame.
enum class FrameFate { kPending, kInTime, kBroken, kUnknown };

// Whether frame f has arrived, and how, by the controller's records of stream s's packets at
// now_us: broken when a packet was declared lost or the last one arrived after the deadline
// (its send time plus the one-way delay without queue plus the queue delay), in time when all
// were acknowledged otherwise, unknown when the records are gone.
FrameFate frameFate(const SentFrame& f, const BrensoTx::Stream& s, const BrensoTx& tx,
                    uint64_t now_us);

// The frames of one stream whose fate is still to come.
struct SentFrameLog {
  SentFrame frames[kKeyRepairFrames];
  int head = 0, count = 0;
  // Starts a frame with its first packet seqNr sent at now_us (the oldest dropped when full).
  void start(uint16_t seqNr, uint64_t deadline_us, uint64_t now_us);
  // The newest frame's latest packet.
  void extend(uint16_t seqNr);
  // Takes every resolved frame off the log (oldest first, up to the first pending one) and
  // returns whether any of them was broken.
  bool takeBroken(const BrensoTx::Stream& s, const BrensoTx& tx, uint64_t now_us);
};
