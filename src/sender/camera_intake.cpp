/*
 * Passes one datagram through checks that run from source address to SSRC; each verdict is set
 * before its test, so an early return already carries the right reason.
 */
#include "sender/camera_intake.h"

#include "wire/rtp_header.h"

CameraIntakeDecision decideCameraDatagram(const unsigned char* buffer, int size,
                                          uint32_t fromAddress, uint32_t cameraAddress,
                                          CameraSsrcCheck& ssrcCheck, std::string& line) {
  line.clear();
  CameraIntakeDecision d{CameraIntake::kOtherSource, 0, 0};
  if (fromAddress != cameraAddress) return d;
  d.verdict = CameraIntake::kShort;
  // Has to precede readRtpHeader, which is given no size to check against.
  if (size < kRtpHeaderSize) return d;
  const RtpHeader h = readRtpHeader(buffer);
  // The marker bit plays no part: every accepted packet is one media frame for the controller.
  d.verdict = CameraIntake::kOtherPayloadType;
  if (h.payloadType() != kCameraPayloadType) return d;
  d.verdict = CameraIntake::kOtherSsrc;
  if (!ssrcCheck.accept(h.ssrc, line)) return d;
  d.verdict = CameraIntake::kCarry;
  d.seqNr = h.seqNr;
  d.timestamp = h.timestamp;
  return d;
}
