// What the stream sink knows about one received RTP stream: totals since start and the figures
// of the current reporting interval.
#pragma once

#include <cstddef>
#include <cstdint>

#include "delay_histogram.h"
#include "frame_account.h"
#include "seq_tracker.h"

namespace tools {

struct IntervalFigures {
  uint64_t packets = 0;
  uint64_t bytes = 0;
  uint64_t frames = 0;  // packets with the marker bit: the last packet of each frame
  int64_t lost = 0;     // change of the loss count; late packets can make it negative
  uint64_t reordered = 0;
  uint64_t duplicates = 0;
  uint64_t noStamp = 0;  // packets without a valid stamp, in payload or extension
  uint64_t invalid = 0;  // datagrams that are not RTP version 2
  DelayHistogram delay;
};

class StreamStats {
 public:
  // deadline_us: how long after capture a frame may complete and still count as in time.
  explicit StreamStats(uint64_t deadline_us = 300000) : frames_by_stamp_(deadline_us) {}

  // Accounts one datagram that arrived at wall-clock time arrival_us.
  void onPacket(const uint8_t* data, size_t length, uint64_t arrival_us);

  // Hands out the current interval's figures and starts the next interval.
  void takeInterval(IntervalFigures* out);

  bool active() const { return packets_ > 0; }
  uint64_t packets() const { return packets_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t frames() const { return frames_; }
  uint64_t noStamp() const { return noStamp_; }
  uint64_t invalid() const { return invalid_; }
  uint32_t ssrc() const { return ssrc_; }
  uint64_t firstArrival_us() const { return firstArrival_us_; }
  uint64_t lastArrival_us() const { return lastArrival_us_; }
  const SeqTracker& seq() const { return seq_; }
  const DelayHistogram& delay() const { return delay_; }
  // Frames as the viewer gets them, from stamps that carry their frame's packet count (the
  // synthetic camera's); finishFrames() closes the open frames at the end.
  const FrameAccount& viewerFrames() const { return frames_by_stamp_; }
  void finishFrames() { frames_by_stamp_.finish(); }

 private:
  SeqTracker seq_;
  DelayHistogram delay_;
  FrameAccount frames_by_stamp_;
  IntervalFigures interval_;
  // Counts at the start of the interval, to give the interval's share of the tracker's totals.
  int64_t lostMark_ = 0;
  uint64_t reorderedMark_ = 0;
  uint64_t duplicatesMark_ = 0;
  uint64_t packets_ = 0;
  uint64_t bytes_ = 0;
  uint64_t frames_ = 0;
  uint64_t noStamp_ = 0;
  uint64_t invalid_ = 0;
  uint32_t ssrc_ = 0;
  uint64_t firstArrival_us_ = 0;
  uint64_t lastArrival_us_ = 0;
};

}  // namespace tools
