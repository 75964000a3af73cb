// Whole-frame, deadline-aware sending: before the first packet of a frame leaves, the sender
// estimates when the frame's last packet would arrive and drops the whole frame in the sender
// when that is later than the deadline, so that no capacity is spent on a frame the viewer
// cannot show (a late or a partial frame is lost to the viewer all the same, and it delays the
// frames behind it). Off unless the sender is given a frame deadline (-framedeadline: capture to
// the frame's last packet at the receiver); -dropuntilkey, -keyrequest and -gaterate change
// what it does (see frameGateBeforeSend).
#pragma once

#include <cstdint>

#include "BrensoTx.h"
#include "RtpQueue.h"
#include "sender/key_repair.h"
#include "sender/levers.h"

// Sending after this long without a packet of the stream is never refused: the controller's
// figures are then stale, and a stream must not stall on its own estimate.
constexpr float kFrameGateStall_s = 0.2f;
// Dropping until a key frame ends after this long without one: the camera may send none soon,
// or its key frames may not be recognisable, and a stream must not stop for good.
constexpr uint64_t kFrameGateKeyWait_us = 1000000;

// What the arrival estimate reads, taken when a new frame is at the head of its queue.
struct FrameGateView {
  float age_s = 0;         // how long the frame's first packet has waited in the queue
  int frameBytes = 0;      // the frame's bytes in the queue
  int aheadBytes = 0;      // the other streams' queued bytes that go first by priority share
  float rate_bps = 0;      // the controller's acknowledged (else transmitted) rate
  float sRtt_s = 0;        // smoothed round-trip time
  float queueDelay_s = 0;  // the controller's bottleneck queue estimate
  bool inFlight = false;   // bytes in flight; without, the queue figure is stale
  float sinceSend_s = 0;   // since the stream's last transmission
};

// Seconds from capture to the arrival of the frame's last packet: its age, the one-way delay
// without queue (half the round trip less the queue), the bottleneck queue (while anything is
// in flight) and the time to send the frame and what goes before it at the rate.
float frameArrivalEstimate(const FrameGateView& v);
// The deadline a frame is judged by: with -keyroom f, a key frame's is f times the others' (the
// viewer waits for it anyway, and every frame up to the next one depends on it).
float frameDeadlineFor(bool keyFrame, const SenderLevers& levers);
// Whether a frame may start: it can arrive by the deadline, or there is no rate to judge by
// yet, or the stream has not sent for kFrameGateStall_s.
bool frameMayStart(const FrameGateView& v, float deadline_s);

// RTP timestamp of a packet (12-byte header at least) and whether it carries the start of an
// H.264 key frame (an IDR slice, or the SPS/PPS in front of one; single, STAP-A or FU-A).
uint32_t rtpTimestampOf(const unsigned char* rtp);
bool isKeyFramePacket(const unsigned char* rtp, int size);

// Per-stream state of the gate.
struct FrameGateState {
  bool hasSent = false;
  uint32_t lastSentTs = 0;  // a frame whose first packet left is always finished
  bool waitForKey = false;  // dropping until the next key frame
  uint64_t waitStart_us = 0;
  bool keyAsked = false;  // the key frame has been asked for since the last drop
  uint64_t lastSend_us = 0;
  uint64_t clearWindow_us = 0;  // the controller's last queue-clear window seen
  bool afterClear = false;      // the first frame after that window is still to come
  uint64_t framesDropped = 0;   // whole frames dropped so far, for the operator
  // -repair: the frames sent, until the feedback shows whether they arrived, and the bound on
  // the key-frame requests for the broken ones.
  SentFrameLog sent;
  KeyRepairRequests repair;
  uint64_t headDeadline_us = 0;  // the deadline of the frame allowed to start
  // A key frame was asked for since the camera's last turn (-keystep): the simulator's turn
  // reads and clears it; the program's learns of the request through its own flag.
  bool keyAskedSinceTurn = false;
};

// Run before the head packet of stream `ssrc`'s queue is sent (under the controller locks).
// Does nothing without levers.frameDeadline. Drops from the head every frame that may not start
// (and, with levers.dropUntilKey, those after it up to a key frame; with levers.keyRequest a
// drop asks the camera once for a key frame). When the first frame after the controller's
// queue-clear window is no key frame, the stream is treated as after a drop: it waits for a key
// frame (dropUntilKey) and asks for one (keyRequest). Returns the packets dropped; askKeyFrame
// is set when the camera is to be asked for a key frame now. With levers.repair, a frame the
// feedback shows lost or late asks too (bounded, see key_repair.h). now_s is the queue's clock
// (seconds, as the enqueue times).
int frameGateBeforeSend(RtpQueue& q, FrameGateState& st, const SenderLevers& levers, BrensoTx& tx,
                        uint32_t ssrc, uint64_t time_us, float now_s, bool& askKeyFrame);
// Records the packet just sent and the time (and, for -repair, the frame it belongs to).
void frameGateSent(FrameGateState& st, const unsigned char* rtp, uint64_t time_us);
