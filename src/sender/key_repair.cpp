/*
 * Follows sent frames through the transmit records and limits how often a camera is asked for a
 * key frame. A SentFrameLog is a ring that start and extend fill as packets go out; takeBroken
 * empties it from the oldest end, judging each frame with frameFate. KeyRepairRequests is separate
 * state, so a caller joins the two.
 */
#include "sender/key_repair.h"

#include <algorithm>

bool keyRepairMayAsk(KeyRepairRequests& r, uint64_t now_us) {
  if (r.outstanding && now_us - r.asked_us < kKeyRepairAnswerWait_us) return false;
  keyRepairAsked(r, now_us);
  return true;
}

void keyRepairAsked(KeyRepairRequests& r, uint64_t now_us) {
  r.outstanding = true;
  r.asked_us = now_us;
}

void keyRepairKeySeen(KeyRepairRequests& r) {
  r.outstanding = false;
}

FrameFate frameFate(const SentFrame& f, const BrensoTx::Stream& s, const BrensoTx& tx,
                    uint64_t now_us) {
  if (now_us - f.sent_us > kKeyRepairGiveUp_us) return FrameFate::kUnknown;
  // The 16-bit cast keeps the count right across a sequence wrap: 65534 to 1 gives 3 + 1 = 4
  // packets.
  const int packets = static_cast<uint16_t>(f.lastSeq - f.firstSeq) + 1;
  if (packets > kMaxTxPackets) return FrameFate::kUnknown;
  for (int i = 0; i < packets; ++i) {
    const uint16_t seq = static_cast<uint16_t>(f.firstSeq + i);
    const BrensoTx::Transmitted& t = s.txPackets[seq % kMaxTxPackets];
    // Slots are reused modulo kMaxTxPackets, so a different number means this packet's record was
    // overwritten.
    if (t.seqNr != seq) return FrameFate::kUnknown;
    if (t.isAcked) continue;
    if (t.isUsed) return FrameFate::kPending;
    return FrameFate::kBroken;  // neither acknowledged nor outstanding: declared lost
  }
  const BrensoTx::Transmitted& last = s.txPackets[f.lastSeq % kMaxTxPackets];
  // With sRtt 0.1 s and queueDelay 0.04 s, oneWay is 0.03 s and arrival is 70 ms after sending.
  const float oneWay = std::max(0.0f, tx.sRtt - tx.queueDelay) * 0.5f;
  const uint64_t arrival_us =
      last.timeTx_us + static_cast<uint64_t>((oneWay + tx.queueDelay) * 1e6f);
  return arrival_us > f.deadline_us ? FrameFate::kBroken : FrameFate::kInTime;
}

void SentFrameLog::start(uint16_t seqNr, uint64_t deadline_us, uint64_t now_us) {
  // Dropping the oldest frees the slot written next: head 5, count 32 becomes 6 and 31, slot 37 %
  // 32 = 5.
  if (count == kKeyRepairFrames) {
    head = (head + 1) % kKeyRepairFrames;
    count--;
  }
  SentFrame& f = frames[(head + count) % kKeyRepairFrames];
  f.firstSeq = f.lastSeq = seqNr;
  f.deadline_us = deadline_us;
  f.sent_us = now_us;
  count++;
}

void SentFrameLog::extend(uint16_t seqNr) {
  if (count > 0) frames[(head + count - 1) % kKeyRepairFrames].lastSeq = seqNr;
}

bool SentFrameLog::takeBroken(const BrensoTx::Stream& s, const BrensoTx& tx, uint64_t now_us) {
  bool broken = false;
  // The newest frame may still be sending: it is judged once a later one has started.
  while (count > 1) {
    const FrameFate fate = frameFate(frames[head], s, tx, now_us);
    if (fate == FrameFate::kPending) break;
    // An unknown frame leaves the log too, without counting as broken.
    broken = broken || fate == FrameFate::kBroken;
    head = (head + 1) % kKeyRepairFrames;
    count--;
  }
  return broken;
}
