#include "seq_tracker.h"

namespace tools {

void SeqTracker::start(uint16_t seq) {
  // Extended numbers start high enough that stepping back never goes below zero.
  base_ = (int64_t{1} << 32) + seq;
  highest_ = base_;
  for (uint64_t& w : window_) w = 0;
  mark(base_);
  haveCandidate_ = false;
}

bool SeqTracker::seen(int64_t ext) const {
  uint64_t bit = static_cast<uint64_t>(ext) % kReorderWindow;
  return (window_[bit / 64] >> (bit % 64)) & 1u;
}

void SeqTracker::mark(int64_t ext) {
  uint64_t bit = static_cast<uint64_t>(ext) % kReorderWindow;
  window_[bit / 64] |= uint64_t{1} << (bit % 64);
}

void SeqTracker::clear(int64_t ext) {
  uint64_t bit = static_cast<uint64_t>(ext) % kReorderWindow;
  window_[bit / 64] &= ~(uint64_t{1} << (bit % 64));
}

SeqTracker::Kind SeqTracker::receive(uint16_t seq) {
  if (!started_) {
    started_ = true;
    start(seq);
    received_ = 1;
    return Kind::kFirst;
  }
  int delta = static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(highest_)));
  if (delta > 0 && delta < kMaxDropout) {
    // The numbers passed over leave the window's memory of older packets.
    if (delta >= kReorderWindow) {
      for (uint64_t& w : window_) w = 0;
    } else {
      for (int i = 1; i <= delta; ++i) clear(highest_ + i);
    }
    highest_ += delta;
    mark(highest_);
    ++received_;
    haveCandidate_ = false;
    return delta == 1 ? Kind::kInOrder : Kind::kGap;
  }
  if (delta <= 0 && -delta < kReorderWindow) {
    int64_t ext = highest_ + delta;
    if (ext >= base_ && seen(ext)) {
      ++duplicates_;
      return Kind::kDuplicate;
    }
    // A packet older than the first one seen moves the start of the run back to it.
    if (ext < base_) base_ = ext;
    mark(ext);
    ++received_;
    ++reordered_;
    return Kind::kReordered;
  }
  // A jump: a new run when the next packet confirms it.
  if (haveCandidate_ && seq == candidate_) {
    // The stray packet was the first of the new run: count both, lose none between them.
    expectedBefore_ += highest_ - base_ + 1;
    start(static_cast<uint16_t>(seq - 1));
    highest_ = base_ + 1;
    mark(highest_);
    received_ += 2;
    --strays_;
    ++restarts_;
    return Kind::kRestart;
  }
  haveCandidate_ = true;
  candidate_ = static_cast<uint16_t>(seq + 1);
  ++strays_;
  return Kind::kStray;
}

}  // namespace tools
