/*
 * Keeps copies of sent media packets and answers a reported loss with at most one resend. keep()
 * files a packet by stream and sequence number with its frame's deadline and feeds the budget;
 * nextCopy() moves new losses into a pending list and tries them oldest first through copyOf(),
 * which checks ring, deadline and budget in that order. Nothing here locks, so the caller must
 * serialise the calls.
 */
#include "sender/resend.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "wire/resend_packet.h"

bool copyArrivesInTime(const FrameGateView& view, uint64_t now_us, uint64_t deadline_us) {
  // The subtraction below is unsigned, so a passed deadline would wrap to a huge remaining time.
  if (now_us > deadline_us) return false;
  const double arrival_s = static_cast<double>(frameArrivalEstimate(view));
  return arrival_s * 1e6 <= static_cast<double>(deadline_us - now_us);
}

void ResendBudget::onSent(int bytes) {
  sentBytes_ += bytes;
  if (lostBytes_ > 0) {
    // Credit grows only here, as bytes go out: with 10000 lost of 1000000 sent, a 1200-byte packet
    // earns 2 x 0.01 x 1200 = 24 bytes. A loss alone adds none until the next send.
    const double share = lostBytes_ / sentBytes_;
    credit_ = std::min(kResendBudgetCapBytes, credit_ + kResendBudgetFactor * share * bytes);
  }
  if (sentBytes_ > kResendLossWindowBytes) {
    // Halving both keeps their ratio, so the share does not jump while older traffic loses weight.
    sentBytes_ *= 0.5;
    lostBytes_ *= 0.5;
  }
}

void ResendBudget::onLost(int bytes) {
  lostBytes_ += bytes;
}

bool ResendBudget::spend(int bytes) {
  if (credit_ < bytes) return false;
  credit_ -= bytes;
  return true;
}

PacketResender::PacketResender(const SenderLevers& levers)
    : deadlineSpan_us_(static_cast<uint64_t>(
          (levers.frameDeadline > 0 ? levers.frameDeadline : kResendDefaultDeadline_s) * 1e6f)) {}

KeptStream* PacketResender::streamOf(uint32_t ssrc, bool add) {
  for (int i = 0; i < nStreams_; ++i) {
    if (streams_[i].ssrc == ssrc) return &streams_[i];
  }
  if (!add || nStreams_ == kMaxSources) return nullptr;
  streams_[nStreams_].ssrc = ssrc;
  return &streams_[nStreams_++];
}

void PacketResender::keep(uint32_t ssrc, const RtpQueue& queue, const unsigned char* rtp, int size,
                          uint16_t seqNr) {
  KeptStream* s = streamOf(ssrc, true);
  // The upper bound protects the fixed rtp array, the lower one the timestamp read from the
  // header.
  if (s == nullptr || size < kRtpHeaderSize || size > kRtpQueueItemBytes) return;
  // The slot the pop has just left still holds the packet's enqueue time.
  const RtpQueueItem* popped = queue.items[(queue.readIndex + kRtpQueueSize - 1) % kRtpQueueSize];
  const uint32_t ts = rtpTimestampOf(rtp);
  // Packets with one RTP timestamp count as one frame, so later ones inherit the first packet's
  // enqueue time and share its deadline.
  if (!s->hasFrame || ts != s->frameTs) {
    s->hasFrame = true;
    s->frameTs = ts;
    s->frameCapture_s = popped->enqueueTime;
  }
  KeptPacket& k = s->slots[seqNr % kResendSlots];
  k.used = true;
  k.seqNr = seqNr;
  k.size = size;
  const double capture_us = static_cast<double>(s->frameCapture_s) * 1e6;
  k.deadline_us = static_cast<uint64_t>(std::max(0.0, capture_us)) + deadlineSpan_us_;
  std::copy(rtp, rtp + size, k.rtp);
  budget_.onSent(size);
}

KeptPacket* PacketResender::slotOf(uint32_t ssrc, uint16_t seqNr) {
  KeptStream* s = streamOf(ssrc, false);
  if (s == nullptr) return nullptr;
  KeptPacket& k = s->slots[seqNr % kResendSlots];
  // Numbers 512 apart share a slot (1000 and 1512 both use 488), so the stored number must match
  // or the packet has been overwritten.
  return k.used && k.seqNr == seqNr ? &k : nullptr;
}

const KeptPacket* PacketResender::kept(uint32_t ssrc, uint16_t seqNr) const {
  return const_cast<PacketResender*>(this)->slotOf(ssrc, seqNr);
}

void PacketResender::takeLosses(BrensoTx& tx) {
  LostPacketList::Entry lost[LostPacketList::kCapacity];
  const int n = tx.lostPackets.take(lost);
  for (int i = 0; i < n; ++i) {
    const KeptPacket* k = kept(lost[i].ssrc, lost[i].seqNr);
    if (k == nullptr || nPending_ == kPending) {
      counts_.notKept++;
      continue;
    }
    budget_.onLost(k->size);
    pending_[nPending_++] = lost[i];
  }
}

int PacketResender::copyOf(const LostPacketList::Entry& loss, BrensoTx& tx, uint64_t now_us,
                           unsigned char* out, int room) {
  KeptPacket* k = slotOf(loss.ssrc, loss.seqNr);
  if (k == nullptr) {
    counts_.notKept++;
    return 0;
  }
  FrameGateView view;
  view.frameBytes = k->size;
  view.rate_bps = tx.rateAcked > 0 ? tx.rateAcked : tx.rateTransmitted;
  view.sRtt_s = tx.sRtt;
  view.queueDelay_s = tx.queueDelay;
  view.inFlight = tx.bytesInFlight > 0;
  if (!copyArrivesInTime(view, now_us, k->deadline_us)) {
    // Giving up is final: the slot is released, and a repeated report of this loss counts as
    // notKept.
    k->used = false;
    counts_.tooLate++;
    return 0;
  }
  // Asked after the deadline, so a late copy spends no credit.
  if (!budget_.spend(k->size)) {
    k->used = false;
    counts_.overBudget++;
    return 0;
  }
  const int size = buildResendCopy(k->rtp, k->size, out, room);
  k->used = false;  // resent once at most
  if (size == 0) {
    counts_.notKept++;
    return 0;
  }
  counts_.resent++;
  counts_.resentBytes += static_cast<uint64_t>(k->size);
  return size;
}

ResendCopy PacketResender::nextCopy(BrensoTx& tx, uint64_t now_us, unsigned char* out, int room) {
  takeLosses(tx);
  int taken = 0;
  ResendCopy copy;
  while (copy.size == 0 && taken < nPending_) {
    const LostPacketList::Entry loss = pending_[taken++];
    copy.size = copyOf(loss, tx, now_us, out, room);
    copy.ssrc = loss.ssrc;
    copy.seqNr = loss.seqNr;
  }
  // Losses tried, sent or not, leave the list; the rest move to the front in order.
  std::copy(pending_ + taken, pending_ + nPending_, pending_);
  nPending_ -= taken;
  return copy;
}

void formatResendCounts(const ResendCounts& c, char* out, int size) {
  std::snprintf(out, static_cast<size_t>(size),
                "resent %" PRIu64 " packets (%" PRIu64 " bytes); not resent: %" PRIu64
                " too late, %" PRIu64 " over budget, %" PRIu64 " no longer kept",
                c.resent, c.resentBytes, c.tooLate, c.overBudget, c.notKept);
}
