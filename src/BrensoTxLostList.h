// The packets the controller declared lost since the transmit side last looked (lever -resend):
// a small fixed list, filled by the loss detection and emptied by the resender, so that a lost
// packet can be sent again while its frame can still be shown. It changes no decision of the
// controller.
#pragma once

#include <cstdint>

class LostPacketList {
 public:
  // More losses than this between two looks (a burst of the transmit loop is rarely more than
  // a millisecond apart) are too many to resend anyway; the excess is counted, not kept.
  static constexpr int kCapacity = 64;

  struct Entry {
    uint32_t ssrc;
    uint16_t seqNr;
  };

  void note(uint32_t ssrc, uint16_t seqNr) {
    if (n_ == kCapacity) {
      overflowed_++;
      return;
    }
    entries_[n_++] = Entry{ssrc, seqNr};
  }
  // Copies the losses noted since the last take into out (kCapacity entries of room) and
  // empties the list; returns how many.
  int take(Entry* out) {
    const int n = n_;
    for (int i = 0; i < n; ++i) out[i] = entries_[i];
    n_ = 0;
    return n;
  }
  int overflowed() const { return overflowed_; }

 private:
  Entry entries_[kCapacity] = {};
  int n_ = 0;
  int overflowed_ = 0;  // losses not kept because the list was full
};
