#include "sim_video.h"

#include <algorithm>
#include <cmath>

namespace sim {

VideoSource::VideoSource(const VideoConfig& cfg, uint32_t ssrc)
    : cfg_(cfg),
      ssrc_(ssrc),
      rng_(cfg.seed),
      rateKbps_(cfg.startKbps),
      nextFrame_us_(cfg.start_us) {
  // A random first sequence number, as real encoders pick; wraps are then met
  // early in long runs.
  nextSeq_ = static_cast<uint16_t>(rng_.next());
  rtpTs_ = static_cast<uint32_t>(rng_.next());
}

void VideoSource::command(uint64_t t_us, int kbps) {
  if (cfg_.fixedRate) return;
  pending_.push_back({t_us + cfg_.reaction_us, kbps});
}

int VideoSource::rateKbps(uint64_t t_us) {
  while (!pending_.empty() && pending_.front().first <= t_us) {
    rateKbps_ = pending_.front().second;
    pending_.pop_front();
  }
  return rateKbps_;
}

bool VideoSource::isPaused(uint64_t t_us) const {
  for (const auto& p : cfg_.pauses)
    if (t_us >= p.first && t_us < p.second) return true;
  return false;
}

void VideoSource::writeHeader(uint8_t* buf, uint16_t seqNr, uint32_t ts, bool marker) const {
  writeRtpHeader(buf, marker, kPayloadType, seqNr, ts, ssrc_);
}

void VideoSource::requestKeyFrame(uint64_t t_us) {
  keyRequest_us_ = std::min(keyRequest_us_, t_us + cfg_.reaction_us);
}

void VideoSource::writeNalStart(uint8_t* buf, int size, bool key, bool first, bool last) {
  const uint8_t type = key ? 5 : 1;
  if (first && last) {
    if (size > kRtpHeaderBytes) buf[kRtpHeaderBytes] = static_cast<uint8_t>(0x60 | type);
    return;
  }
  if (size > kRtpHeaderBytes) buf[kRtpHeaderBytes] = 0x7C;  // FU-A
  if (size > kRtpHeaderBytes + 1)
    buf[kRtpHeaderBytes + 1] = static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type);
}

int VideoSource::produceFrame(uint64_t t_us, std::vector<RtpOut>& out) {
  const uint64_t index = frameIndex_++;
  nextFrame_us_ = cfg_.start_us + static_cast<uint64_t>(std::llround((index + 1) * 1e6 / cfg_.fps));
  rtpTs_ += static_cast<uint32_t>(90000.0 / cfg_.fps);
  if (isPaused(t_us)) {
    wasPaused_ = true;
    return 0;
  }

  // One factor per second keeps the one-second rate within +/- variation.
  uint64_t second = (t_us - cfg_.start_us) / 1000000;
  if (second != secondIndex_) {
    secondIndex_ = second;
    secondFactor_ = 1.0 + rng_.uniform(-cfg_.variation, cfg_.variation);
  }
  double avgFrame = rateKbps(t_us) * 1000.0 / 8.0 / cfg_.fps;
  double size;
  bool key = index == 0 || wasPaused_ || (cfg_.keyInterval > 0 && index % cfg_.keyInterval == 0) ||
             t_us >= keyRequest_us_;
  wasPaused_ = false;
  while (seqJumpsDone_ < cfg_.seqJumps.size() && cfg_.seqJumps[seqJumpsDone_].first <= t_us) {
    nextSeq_ = static_cast<uint16_t>(nextSeq_ + cfg_.seqJumps[seqJumpsDone_++].second);
  }
  if (key) keyRequest_us_ = UINT64_MAX;
  lastKey_ = key;
  if (key) {
    size = avgFrame * cfg_.keyFactor;
  } else if (cfg_.keyInterval > 1 && cfg_.keyFactor < cfg_.keyInterval) {
    // The other frames of a key-frame period share what the key frame took
    // beyond its average, so the period as a whole keeps the target rate.
    size = avgFrame * (cfg_.keyInterval - cfg_.keyFactor) / (cfg_.keyInterval - 1);
  } else {
    size = avgFrame;
  }
  // Frame-to-frame noise of a few percent on top of the per-second factor.
  size *= secondFactor_ * (1.0 + rng_.uniform(-0.02, 0.02));
  int bytes = std::max(1, static_cast<int>(size));

  const int maxPayload = kMaxPacketBytes - kRtpHeaderBytes;
  int nPackets = (bytes + maxPayload - 1) / maxPayload;
  int base = bytes / nPackets, extra = bytes % nPackets;
  int total = 0;
  for (int i = 0; i < nPackets; ++i) {
    int payload = base + (i < extra ? 1 : 0);
    out.push_back({nextSeq_++, payload + kRtpHeaderBytes});
    total += payload + kRtpHeaderBytes;
  }
  return total;
}

}  // namespace sim
