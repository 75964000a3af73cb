// Lever -resend: a media packet the controller declares lost is sent once more, ahead of new
// media and inside the pacing, when the copy can still arrive by its frame's deadline. The
// sender keeps a copy of every media packet it sends in a fixed ring per stream (no allocation
// per packet) until the ring comes round again; a packet is resent only while its frame's
// deadline has not passed. The copy goes out wrapped (wire/resend_packet.h) and is never
// reported to the controller: the flight, the loss events, the round trip and the queue delay
// are those of the media alone. The program's transmit port and the simulator's both call it.
#pragma once

#include <cstdint>

#include "BrensoTx.h"
#include "BrensoTxLostList.h"
#include "RtpQueue.h"
#include "sender/frame_gate.h"
#include "sender/levers.h"
#include "sender/options.h"

// Packets kept per stream, indexed by sequence number: at 2000 packets a second (a camera at
// 20 Mbit/s) a quarter of a second, at ordinary rates more than the frame deadline.
constexpr int kResendSlots = 512;
// A frame's deadline without -framedeadline: capture to display of a live frame.
constexpr float kResendDefaultDeadline_s = 0.3f;
// The copies' bytes may reach twice the lost share of the bytes sent ...
constexpr double kResendBudgetFactor = 2.0;
// ... with at most this much saved up (a burst of losses after a clean spell gets no more).
constexpr double kResendBudgetCapBytes = 60000.0;
// The loss share is measured over about this many bytes sent, the older half forgotten in turn.
constexpr double kResendLossWindowBytes = 4000000.0;

// What the sender did with the losses it was told of.
struct ResendCounts {
  uint64_t resent = 0;       // copies sent
  uint64_t resentBytes = 0;  // their RTP bytes (without the wrapper)
  uint64_t tooLate = 0;      // not sent: the copy could not arrive by the frame's deadline
  uint64_t overBudget = 0;   // not sent: the budget was spent
  uint64_t notKept = 0;      // not sent: the packet had left the ring, or the list was full
};

// Whether a copy of `bytes` sent at now_us arrives by deadline_us by the controller's estimate:
// the frame gate's arrival estimate (the one-way path, the bottleneck queue while anything is in
// flight, the copy's bytes at the acknowledged rate) for a packet that waits for nothing, since
// copies go ahead of new media.
bool copyArrivesInTime(const FrameGateView& view, uint64_t now_us, uint64_t deadline_us);

// The copies' bytes against kResendBudgetFactor x the loss share of the bytes sent.
class ResendBudget {
 public:
  void onSent(int bytes);
  void onLost(int bytes);
  // Takes bytes from the budget; false (nothing taken) when there are not that many.
  bool spend(int bytes);
  double credit() const { return credit_; }

 private:
  double sentBytes_ = 0, lostBytes_ = 0;
  double credit_ = 0;
};

// One kept packet.
struct KeptPacket {
  bool used = false;  // kept and not resent
  uint16_t seqNr = 0;
  int size = 0;
  uint64_t deadline_us = 0;  // its frame's deadline, sender clock
  unsigned char rtp[kRtpQueueItemBytes];
};

// One stream's ring and the capture time of the frame being sent.
struct KeptStream {
  uint32_t ssrc = 0;
  bool hasFrame = false;
  uint32_t frameTs = 0;
  float frameCapture_s = 0;  // enqueue time of the frame's first packet sent
  KeptPacket slots[kResendSlots];
};

// A copy written for the transmit burst: its bytes on the wire and the packet it copies.
struct ResendCopy {
  int size = 0;
  uint32_t ssrc = 0;
  uint16_t seqNr = 0;
};

class PacketResender {
 public:
  explicit PacketResender(const SenderLevers& levers);
  PacketResender(const PacketResender&) = delete;
  PacketResender& operator=(const PacketResender&) = delete;

  // Keeps the media packet just popped from queue (rtp, size bytes, seqNr) and sent.
  void keep(uint32_t ssrc, const RtpQueue& queue, const unsigned char* rtp, int size,
            uint16_t seqNr);
  // The copy to send now instead of a media packet, wrapped into out (room bytes), after
  // taking the controller's new losses; its size is 0 when there is none.
  ResendCopy nextCopy(BrensoTx& tx, uint64_t now_us, unsigned char* out, int room);

  const ResendCounts& counts() const { return counts_; }
  // The kept packet seqNr of stream ssrc, if it is still kept (tests).
  const KeptPacket* kept(uint32_t ssrc, uint16_t seqNr) const;

 private:
  static constexpr int kPending = LostPacketList::kCapacity;
  KeptStream* streamOf(uint32_t ssrc, bool add);
  KeptPacket* slotOf(uint32_t ssrc, uint16_t seqNr);
  void takeLosses(BrensoTx& tx);
  int copyOf(const LostPacketList::Entry& loss, BrensoTx& tx, uint64_t now_us, unsigned char* out,
             int room);

  uint64_t deadlineSpan_us_;
  KeptStream streams_[kMaxSources];
  int nStreams_ = 0;
  ResendBudget budget_;
  LostPacketList::Entry pending_[kPending];  // losses to resend, oldest first
  int nPending_ = 0;
  ResendCounts counts_;
};

// The counts as the sender's end-of-run line prints them.
void formatResendCounts(const ResendCounts& c, char* out, int size);
