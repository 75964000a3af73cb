/*
 * Does the arithmetic of the synthetic stream: frame sizes from a bit rate, their split into
 * packets, and the RTP header fields. Only FrameSizer holds state, its random generator, so equal
 * seeds and equal calls repeat the same sizes. packetCount and packetPayloadBytes need the same
 * arguments for the payloads to add up to the frame.
 */
#include "frame_model.h"

#include <cmath>

namespace tools {

bool FrameSizer::isKeyFrame(uint32_t frameNumber) const {
  if (frameNumber == 0) return true;
  return config_.keyInterval > 0 && frameNumber % static_cast<uint32_t>(config_.keyInterval) == 0;
}

size_t FrameSizer::frameBytes(uint32_t frameNumber, double rate_bps, bool askedKey) {
  double meanBytes = rate_bps / 8.0 / config_.fps;
  double normal = meanBytes;
  if (config_.keyInterval > 1) {
    double n = config_.keyInterval;
    // At 960 kbit/s and 30 frames/s the mean is 4000 bytes; interval 60 and factor 4 give 4000 x
    // 60 / 63, about 3810, and a key frame of about 15238.
    normal = meanBytes * n / (n - 1.0 + config_.keyFactor);
  }
  double size = askedKey || isKeyFrame(frameNumber) ? normal * config_.keyFactor : normal;
  size *= 1.0 + config_.sizeVariation * (2.0 * rng_.uniform() - 1.0);
  if (!(size >= kMinFrameBytes)) return kMinFrameBytes;  // also catches NaN
  return static_cast<size_t>(std::lround(size));
}

size_t packetCount(size_t frameBytes, size_t maxPayload) {
  if (frameBytes == 0 || maxPayload == 0) return 0;
  return (frameBytes + maxPayload - 1) / maxPayload;
}

size_t packetPayloadBytes(size_t frameBytes, size_t maxPayload, size_t index) {
  size_t n = packetCount(frameBytes, maxPayload);
  if (index >= n) return 0;
  size_t base = frameBytes / n;
  // 2500 bytes with a limit of 1188 make three packets of 834, 833 and 833.
  return base + (index < frameBytes % n ? 1 : 0);
}

void writeRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t seq,
                    uint32_t timestamp, uint32_t ssrc) {
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>((marker ? 0x80 : 0x00) | (payloadType & 0x7F));
  out[2] = static_cast<uint8_t>(seq >> 8);
  out[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    out[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
}

uint32_t rtpTimestamp(uint32_t base, uint32_t frameNumber, double fps) {
  // Computed from the frame number, not accumulated, so rounding never drifts.
  double ticks = std::floor(static_cast<double>(frameNumber) * 90000.0 / fps + 0.5);
  // The 64-bit step keeps the conversion defined once ticks pass 2^32; narrowing then wraps them.
  return base + static_cast<uint32_t>(static_cast<uint64_t>(ticks));
}

}  // namespace tools
