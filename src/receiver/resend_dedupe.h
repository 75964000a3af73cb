// The receiver's side of resent copies (lever -resend of the sender): a copy is forwarded only
// when its sequence number has not been forwarded for its stream yet, and an original that
// arrives after its copy was forwarded is not forwarded again. A stream's record starts with its
// first copy, so a stream without copies is forwarded exactly as it always was. Copies are not
// acknowledged: the feedback describes what the link delivered of the sender's own flight.
#pragma once

#include <cstdint>
#include <cstdio>

#include "receiver/datagram.h"

struct ResendCounters {
  uint64_t copiesReceived = 0;   // copies of a listed stream
  uint64_t copiesForwarded = 0;  // the first arrival of their packet
  uint64_t duplicates = 0;       // copies not forwarded: the packet already was
  uint64_t lateOriginals = 0;    // originals not forwarded: their copy already was
};

class ResendDedupe {
 public:
  // Sequence numbers remembered per stream, counted back from the newest one seen: a copy comes
  // at most a frame deadline (a few hundred packets) after its original.
  static constexpr int kWindow = 1024;

  // Whether a copy of the packet seqNr of the stream at position pos (0..kRendererStreams-1) is
  // forwarded; records it.
  bool forwardCopy(int pos, uint16_t seqNr);
  // Whether an original is forwarded: always until the stream's first copy, then unless a copy
  // of it was forwarded; records it once the stream has had a copy.
  bool forwardOriginal(int pos, uint16_t seqNr);
  // Forgets every stream (the sender may have restarted with new sequence numbers).
  void reset();

  const ResendCounters& counters() const { return counters_; }
  // The counters as the receiver's report line prints them.
  void format(char* out, int size) const;
  // Whether the counters are to be reported at now_us: every kReportInterval_us once a copy
  // has arrived.
  bool reportDue(uint64_t now_us);

 private:
  static constexpr int kWords = kWindow / 64;
  static constexpr uint64_t kReportInterval_us = 10000000;
  struct Stream {
    bool active = false;  // a copy has arrived
    uint16_t newest = 0;  // the newest sequence number recorded
    uint64_t forwarded[kWords] = {};
  };
  // Records seqNr as forwarded; false when it already was. Moving the newest number on clears
  // the numbers it passes, which now stand for packets kWindow further on. A number more than
  // kWindow behind the newest is not remembered: taken as not forwarded.
  bool record(Stream& s, uint16_t seqNr);

  Stream streams_[kRendererStreams];
  ResendCounters counters_;
  uint64_t lastReport_us_ = 0;
  bool reportStarted_ = false;
};
