// Accounting of one RTP stream's 16-bit sequence numbers at a receiver: loss, reordering and
// duplicates, correct across the wrap from 65535 to 0.
//
// Sequence numbers are extended to 64 bits against the highest one seen. A step forward of less
// than kMaxDropout is taken as progress (the numbers skipped count as lost until they arrive
// late); a step back within kReorderWindow is a late packet (reordered) or, when already seen, a
// duplicate. Any larger jump is taken for a restarted source only when the next packet follows it
// in sequence (a single stray number changes nothing); the counts then go on from the new number.
#pragma once

#include <cstdint>

namespace tools {

class SeqTracker {
 public:
  static constexpr int kMaxDropout = 3000;
  static constexpr int kReorderWindow = 4096;  // bits of memory for duplicate detection

  enum class Kind { kFirst, kInOrder, kGap, kReordered, kDuplicate, kStray, kRestart };

  // Accounts one arriving packet and says how it was taken.
  Kind receive(uint16_t seq);

  uint64_t received() const { return received_; }  // distinct packets in sequence accounting
  int64_t lost() const { return expected() - static_cast<int64_t>(received_); }
  int64_t expected() const { return started_ ? highest_ - base_ + 1 + expectedBefore_ : 0; }
  uint64_t reordered() const { return reordered_; }
  uint64_t duplicates() const { return duplicates_; }
  uint64_t strays() const { return strays_; }
  uint64_t restarts() const { return restarts_; }
  uint16_t highest() const { return static_cast<uint16_t>(highest_); }

 private:
  static constexpr int kWords = kReorderWindow / 64;

  void start(uint16_t seq);
  bool seen(int64_t ext) const;
  void mark(int64_t ext);
  void clear(int64_t ext);

  bool started_ = false;
  int64_t base_ = 0;            // extended number of the first packet since the last (re)start
  int64_t highest_ = 0;         // highest extended number seen
  int64_t expectedBefore_ = 0;  // packets expected in the runs before the last restart
  bool haveCandidate_ = false;
  uint16_t candidate_ = 0;  // the number that would confirm a restart
  uint64_t received_ = 0;
  uint64_t reordered_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t strays_ = 0;
  uint64_t restarts_ = 0;
  uint64_t window_[kWords] = {};  // bit (ext mod kReorderWindow) set: that number arrived
};

}  // namespace tools
