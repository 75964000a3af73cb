// A camera's encoder as the sender sees it: frames at a fixed frame rate whose
// sizes follow the commanded bit rate (after a reaction time), vary around it,
// with a larger key frame every N frames, cut into RTP packets of at most
// kMaxPacketBytes, with consecutive sequence numbers.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim_util.h"
#include "wire/rtp_header.h"

namespace sim {

struct VideoConfig {
  double fps = 30.0;
  uint64_t reaction_us = 100000;  // from a command to the first frame at the new rate
  double variation = 0.05;        // one-second rate within +/- this share of the target
  int keyInterval = 300;          // frames between key frames; 0: only the first frame
  double keyFactor = 4.0;         // key frame size in average frames
  int startKbps = 1024;           // what the sender commands every camera at start
  bool fixedRate = false;         // ignore commands (baseline)
  uint64_t start_us = 0;          // first frame
  std::vector<std::pair<uint64_t, uint64_t>> pauses;  // [pause, resume) intervals
  // (time, step): the first frame produced at or after time numbers its packets step further on
  // (modulo 2^16), as a camera that restarts with a new first number, or one whose packets did
  // not reach the sender for a while, looks to the sender.
  std::vector<std::pair<uint64_t, uint16_t>> seqJumps;
  uint64_t seed = 1;
};

class VideoSource {
 public:
  static constexpr int kMaxPacketBytes = 1200;  // whole RTP packet
  static constexpr int kRtpHeaderBytes = kRtpHeaderSize;
  static constexpr uint8_t kPayloadType = 98;  // the only payload type the sender accepts

  struct RtpOut {
    uint16_t seqNr;
    int size;
  };

  VideoSource(const VideoConfig& cfg, uint32_t ssrc);

  // The camera was told to encode at kbps at time t.
  void command(uint64_t t_us, int kbps);
  uint64_t nextFrameTime() const { return nextFrame_us_; }
  // Produces the frame due at t (t must be nextFrameTime()); appends its
  // packets, or nothing while paused. Returns the frame's size in bytes.
  int produceFrame(uint64_t t_us, std::vector<RtpOut>& out);
  // Bit rate the encoder is running at, at time t (kbit/s).
  int rateKbps(uint64_t t_us);
  bool isPaused(uint64_t t_us) const;
  uint32_t ssrc() const { return ssrc_; }
  // Writes a 12-byte RTP header (version 2, payload type 98) for packet seq.
  void writeHeader(uint8_t* buf, uint16_t seqNr, uint32_t rtpTimestamp, bool marker) const;
  uint32_t rtpTimestamp() const { return rtpTs_; }
  // Asks for a key frame: the first frame after the reaction time is one.
  void requestKeyFrame(uint64_t t_us);
  // Writes the H.264 payload start after the header of a packet of size bytes (an FU-A
  // fragment, or one whole NAL unit when the frame has one packet): key frames are IDR slices.
  static void writeNalStart(uint8_t* buf, int size, bool key, bool first, bool last);
  // Whether the frame produced last was a key frame.
  bool lastFrameWasKey() const { return lastKey_; }

 private:
  VideoConfig cfg_;
  uint32_t ssrc_;
  Rng rng_;
  std::deque<std::pair<uint64_t, int>> pending_;  // (effective time, kbps)
  int rateKbps_;
  uint64_t frameIndex_ = 0;
  uint64_t nextFrame_us_;
  uint16_t nextSeq_;
  uint32_t rtpTs_ = 0;
  double secondFactor_ = 1.0;
  uint64_t secondIndex_ = UINT64_MAX;
  bool wasPaused_ = false;  // the first frame after a pause is a key frame
  bool lastKey_ = false;
  size_t seqJumpsDone_ = 0;              // seqJumps applied so far, in the order given
  uint64_t keyRequest_us_ = UINT64_MAX;  // a key frame is due from then on
};

}  // namespace sim
