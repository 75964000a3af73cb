#include "sender/camera_intake.h"

#include <cstdio>

#include "RtpQueue.h"
#include "wire/rtp_header.h"

CameraIntakeDecision decideCameraDatagram(const unsigned char* buffer, int size, bool truncated,
                                          uint32_t fromAddress, uint32_t cameraAddress,
                                          CameraSsrcCheck& ssrcCheck, std::string& line) {
  line.clear();
  CameraIntakeDecision d{CameraIntake::kOtherSource, 0, 0};
  if (fromAddress != cameraAddress) return d;
  d.verdict = CameraIntake::kShort;
  if (size < kRtpHeaderSize) return d;
  const RtpHeader h = readRtpHeader(buffer);
  // The marker bit plays no part: every accepted packet is one media frame for the controller.
  d.verdict = CameraIntake::kOtherPayloadType;
  if (h.payloadType() != kCameraPayloadType) return d;
  d.verdict = CameraIntake::kOtherSsrc;
  if (!ssrcCheck.accept(h.ssrc, line)) return d;
  d.verdict = CameraIntake::kOversize;
  if (truncated || size > kRtpQueueItemBytes) return d;
  d.verdict = CameraIntake::kCarry;
  d.seqNr = h.seqNr;
  d.timestamp = h.timestamp;
  return d;
}

std::string CameraOversizeReport::dropped(int size, bool truncated, uint64_t total,
                                          uint64_t now_us) {
  if (reported_ && now_us - lastReport_us_ < kOversizeReportInterval_us) return "";
  reported_ = true;
  lastReport_us_ = now_us;
  char text[200];
  std::snprintf(text, sizeof text,
                "camera %d: packets longer than %d bytes are not carried (this one %d%s bytes, "
                "%llu so far): set the camera's packet size to at most %d bytes",
                number_, kRtpQueueItemBytes, size, truncated ? "+" : "",
                static_cast<unsigned long long>(total), kSealedUnfragmentedBytes);
  return text;
}

std::string CameraOversizeReport::carried(int size, bool sealed) {
  if (!sealed || size <= kSealedUnfragmentedBytes || fragmentWarned_) return "";
  fragmentWarned_ = true;
  char text[200];
  std::snprintf(text, sizeof text,
                "camera %d: a packet of %d bytes goes out sealed as IP fragments on a 1500-byte "
                "path (said once): set the camera's packet size to at most %d bytes",
                number_, size, kSealedUnfragmentedBytes);
  return text;
}

namespace {

// Steps a running camera's numbers may take between two of its packets: reordering and loss
// move the sequence number a little either way, a pause moves the timestamp (90 kHz) forward by
// the pause and back by no more than frames sent out of order.
constexpr int kSeqBackTolerance = 100;
constexpr int kSeqForwardTolerance = 3000;
constexpr int32_t kTimestampBackTolerance = 90000;  // 1 s

}  // namespace

bool CameraReturnDetector::packet(uint64_t now_us, uint16_t seqNr, uint32_t timestamp) {
  bool back = false;
  if (seen_) {
    const int seqStep = static_cast<int16_t>(static_cast<uint16_t>(seqNr - seqNr_));
    const int32_t tsStep = static_cast<int32_t>(timestamp - timestamp_);
    const uint64_t gap_us = now_us > last_us_ ? now_us - last_us_ : 0;
    // The timestamp may run ahead by the time passed and a second more.
    const int64_t tsAhead = static_cast<int64_t>(gap_us / 1000000 + 1) * 90000 + 90000;
    back = gap_us > kCameraGap_us || seqStep < -kSeqBackTolerance ||
           seqStep > kSeqForwardTolerance || tsStep < -kTimestampBackTolerance || tsStep > tsAhead;
  }
  seen_ = true;
  last_us_ = now_us;
  seqNr_ = seqNr;
  timestamp_ = timestamp;
  return back;
}

std::string CameraSilenceReport::update(uint64_t lastPacket_us, uint64_t now_us) {
  const bool silent = now_us > lastPacket_us && now_us - lastPacket_us > kCameraSilence_us;
  if (silent == silent_) return "";
  silent_ = silent;
  char text[160];
  if (silent) {
    silentSince_us_ = lastPacket_us;
    std::snprintf(text, sizeof text, "camera %d (%s): no media for %d s", number_, ip_.c_str(),
                  static_cast<int>(kCameraSilence_us / 1000000));
  } else {
    std::snprintf(text, sizeof text, "camera %d (%s): media again after %.1f s without", number_,
                  ip_.c_str(), static_cast<double>(lastPacket_us - silentSince_us_) * 1e-6);
  }
  return text;
}
