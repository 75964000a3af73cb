// What a viewer of one synthetic stream gets, by frame, from the stamps of the packets that
// arrive: a frame is complete when every one of its packets arrived, in time when it is complete
// and its last packet arrived at most the deadline after its capture (the send time of its first
// packet: the emulated camera sends a frame's packets as it captures it), and decodable when it
// and every frame of the stream since the last key frame are in time. Frames are counted from
// the first frame number seen to the newest; a frame none of whose packets arrived counts as not
// complete.
#pragma once

#include <cstdint>
#include <functional>

#include "delay_histogram.h"
#include "media_stamp.h"

namespace tools {

// One frame as it is closed (for a per-frame log).
struct ClosedFrame {
  uint32_t number = 0;
  bool seen = false;  // at least one packet arrived
  bool key = false;
  bool complete = false;
  bool inTime = false;
  bool decodable = false;
  uint64_t capture_us = 0;  // 0 when no packet arrived
  uint64_t delay_us = 0;    // capture to the last packet; complete frames only
};

class FrameAccount {
 public:
  // Frames kept open for packets still on their way; a packet of an older frame is too late to
  // change anything (at 30 frames/s this is 10 s).
  static constexpr uint32_t kOpenFrames = 300;
  // A frame number this far ahead of the newest is taken for a restarted camera.
  static constexpr uint32_t kMaxFrameJump = 3000;

  explicit FrameAccount(uint64_t deadline_us = 300000) : deadline_us_(deadline_us) {}

  // One packet's stamp (with its frame's packet count) and its arrival, wall clock.
  void onPacket(const MediaStamp& stamp, uint64_t arrival_us);
  // Closes every open frame; call once at the end, before reading the figures.
  void finish();
  // Called for every frame as it is closed, in frame order.
  void onClose(std::function<void(const ClosedFrame&)> f) { onClose_ = std::move(f); }

  uint64_t frames() const { return frames_; }
  uint64_t complete() const { return complete_; }
  uint64_t inTime() const { return inTime_; }
  uint64_t decodable() const { return decodable_; }
  uint64_t tooLate() const { return tooLate_; }  // packets of frames already closed
  // Capture to the last packet, complete frames, in microseconds.
  const DelayHistogram& delay() const { return delay_; }

 private:
  static constexpr int kPacketBits = 256;  // packets of one frame told apart (duplicates)

  struct Slot {
    bool used = false;
    uint32_t number = 0;
    uint16_t count = 0;
    uint16_t got = 0;
    bool key = false;
    uint64_t capture_us = 0;
    uint64_t last_us = 0;
    uint64_t seen[kPacketBits / 64] = {};
  };

  void closeUpTo(uint32_t end);  // closes the frames before `end`
  void close(uint32_t number);

  uint64_t deadline_us_;
  bool started_ = false;
  uint32_t next_ = 0;         // lowest frame not yet closed
  uint32_t newest_ = 0;       // newest frame seen
  bool chainInTime_ = false;  // the last frame and every one back to a key frame in time
  Slot slots_[kOpenFrames];
  uint64_t frames_ = 0, complete_ = 0, inTime_ = 0, decodable_ = 0, tooLate_ = 0;
  DelayHistogram delay_;
  std::function<void(const ClosedFrame&)> onClose_;
};

}  // namespace tools
