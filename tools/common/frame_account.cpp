/*
 * Sorts packet stamps into a ring of slots, one per open frame, and turns each frame into figures
 * when it is closed. Frames close strictly in number order, as the window moves on or at finish(),
 * because whether a frame is decodable depends on the one closed before it.
 */
#include "frame_account.h"

#include <algorithm>

namespace tools {

void FrameAccount::onPacket(const MediaStamp& stamp, uint64_t arrival_us) {
  const uint32_t n = stamp.frameNumber;
  if (stamp.packetCount == 0 || stamp.packetIndex >= stamp.packetCount) return;
  // Differences are unsigned and wrap, so values below 0x80000000 mean ahead and the rest behind.
  // With newest_ at 10, frame 3010 is still an ordinary jump and 3011 counts as a restart.
  if (!started_ || (n - newest_ > kMaxFrameJump && n - newest_ < 0x80000000u)) {
    // The first frame, or a camera that started again: what was open is done.
    if (started_) finish();
    started_ = true;
    next_ = n;
    newest_ = n;
    chainInTime_ = false;
  }
  if (n - next_ >= 0x80000000u) {
    ++tooLate_;
    return;
  }
  // Frees the slot before it is reused: with next_ at 0, frame 300 closes frame 0, whose slot it
  // shares.
  if (n - next_ >= kOpenFrames) closeUpTo(n - kOpenFrames + 1);
  if (n - newest_ < 0x80000000u) newest_ = n;
  Slot& s = slots_[n % kOpenFrames];
  if (!s.used || s.number != n) {
    s = Slot();
    s.used = true;
    s.number = n;
    s.count = stamp.packetCount;
    s.capture_us = stamp.sendTime_us;
  }
  if (stamp.packetIndex < kPacketBits) {
    uint64_t& word = s.seen[stamp.packetIndex / 64];
    const uint64_t bit = uint64_t{1} << (stamp.packetIndex % 64);
    if (word & bit) return;  // a duplicate
    word |= bit;
  }
  ++s.got;
  s.key = s.key || (stamp.flags & kMediaStampKeyFrame) != 0;
  s.capture_us = std::min(s.capture_us, stamp.sendTime_us);
  s.last_us = std::max(s.last_us, arrival_us);
}

void FrameAccount::close(uint32_t number) {
  Slot& s = slots_[number % kOpenFrames];
  const bool seen = s.used && s.number == number;
  ClosedFrame c;
  c.number = number;
  c.seen = seen;
  c.key = seen && s.key;
  c.complete = seen && s.got >= s.count;
  c.capture_us = seen ? s.capture_us : 0;
  ++frames_;
  if (c.complete) {
    ++complete_;
    // Gives 0 instead of a huge wrapped value when the sender's clock is ahead of the receiver's.
    c.delay_us = s.last_us > s.capture_us ? s.last_us - s.capture_us : 0;
    delay_.add(c.delay_us);
    c.inTime = c.delay_us <= deadline_us_;
    if (c.inTime) ++inTime_;
    // A late frame breaks the chain as a lost one does: the decoder cannot show it, nor
    // the frames predicted from it.
    chainInTime_ = c.inTime && (s.key || chainInTime_);
  } else {
    chainInTime_ = false;
  }
  c.decodable = chainInTime_;
  if (c.decodable) ++decodable_;
  if (seen) s.used = false;
  if (onClose_) onClose_(c);
}

void FrameAccount::closeUpTo(uint32_t end) {
  while (next_ != end) close(next_++);
}

void FrameAccount::finish() {
  if (!started_) return;
  closeUpTo(newest_ + 1);
}

}  // namespace tools
