// The synthetic video source of the camera emulator: how big each frame is at a commanded bit
// rate, how a frame is cut into RTP packets, and the RTP header of each packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link_model/rng.h"

namespace tools {

// The seeded generator whose output is the same on every platform and library.
using SplitMix64 = linkmodel::Rng;

struct FrameModelConfig {
  double fps = 30.0;
  int keyInterval = 60;    // a key frame every this many frames (frame 0 is one); 0: only frame 0
  double keyFactor = 4.0;  // key frame size relative to a normal frame
  double sizeVariation = 0.05;  // each frame's size is scaled by a uniform factor 1 +/- this
};

// Frame sizes whose long-run average follows the commanded rate: over one key interval of N
// frames the N - 1 normal frames and the key frame (keyFactor times as big) together carry
// N x rate / fps / 8 bytes.
class FrameSizer {
 public:
  static constexpr size_t kMinFrameBytes = 25;  // room for the NAL unit header and the stamp

  FrameSizer(const FrameModelConfig& config, uint64_t seed) : config_(config), rng_(seed) {}

  bool isKeyFrame(uint32_t frameNumber) const;
  // Payload bytes of frame `frameNumber` at `rate_bps`; draws one random number per call. A
  // frame that is a key frame on request (`askedKey`) has a key frame's size.
  size_t frameBytes(uint32_t frameNumber, double rate_bps, bool askedKey = false);

 private:
  FrameModelConfig config_;
  SplitMix64 rng_;
};

// Cuts `frameBytes` into payloads of at most `maxPayload` bytes of nearly equal size (they differ
// by at most one byte, larger ones first), so a frame never ends in a tiny packet. Returns the
// packet count; writes the size of packet i with packetPayloadBytes.
size_t packetCount(size_t frameBytes, size_t maxPayload);
size_t packetPayloadBytes(size_t frameBytes, size_t maxPayload, size_t index);

constexpr size_t kRtpHeaderBytes = 12;

// Writes a 12-byte RTP version-2 header (no padding, extension or CSRCs).
void writeRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t seq,
                    uint32_t timestamp, uint32_t ssrc);

// The 90 kHz RTP timestamp of frame `frameNumber` at `fps`, counted from `base` (wraps).
uint32_t rtpTimestamp(uint32_t base, uint32_t frameNumber, double fps);

}  // namespace tools
