// The sender's camera intake and in-band packets. Camera datagrams of any length and content
// (from the camera's address or another) go the way the camera receive thread takes them: the
// source check, the header and payload-type check, the stream's queue and the controller; the
// transmit burst then carries what the controller grants. Everything carried must be a camera's
// payload-type-98 packet under its configured SSRC, unchanged, and the receiver must take it for
// media; the periodic log
// line and the SSRC list must reach the receiver as what they are.
#include <cstring>
#include <memory>
#include <string>

#include "BrensoTx.h"
#include "RtpQueue.h"
#include "controller_port.h"
#include "fuzz_input.h"
#include "receiver/datagram.h"
#include "sender/camera_intake.h"
#include "sender/controller_setup.h"
#include "sender/log_line.h"
#include "sender/transmit_burst.h"
#include "wire/inband_packet.h"
#include "wire/rtp_header.h"

namespace {

constexpr int kCameras = 2;
constexpr uint32_t kSsrc[kCameras] = {0xA1, 0xA2};
constexpr uint32_t kCameraAddress = 0x0100007F;  // 127.0.0.1 in network order
constexpr uint32_t kOtherAddress = 0x0200007F;   // 127.0.0.2
constexpr int kCameraBufferBytes = 2048;

void checkInband(FuzzInput& in, BrensoTx& tx, float t) {
  char shortLog[kInbandBufferSize], line[kInbandBufferSize], text[kLogTextSize];
  uint8_t packet[kInbandBufferSize];
  tx.getShortLog(t, shortLog);
  const int n = formatSenderLogLine(t, shortLog, line, sizeof line);
  FUZZ_CHECK(n >= 0 && n < int(sizeof line) && line[n] == '\0');
  const int len = buildLogLinePacket(line, n, packet, sizeof packet);
  FUZZ_CHECK(classifyDatagram(packet, len, false) == DatagramKind::kLogLine);
  extractLogLine(packet, len, text, sizeof text);
  FUZZ_CHECK(std::string(text) == std::string(line).substr(0, sizeof text - 1));

  uint32_t ssrc[6];
  const int count = 1 + in.u8() % 6;
  for (int k = 0; k < count; ++k) ssrc[k] = in.u32();
  const int listLen = buildSsrcListPacket(ssrc, count, packet, sizeof packet);
  FUZZ_CHECK(classifyDatagram(packet, listLen, false) == DatagramKind::kSsrcList);
  // The receiver takes a list only without a repeated SSRC, and leaves its map as it was
  // otherwise.
  bool repeated = false;
  for (int j = 1; j < count; ++j) {
    for (int k = 0; k < j; ++k) repeated |= ssrc[k] == ssrc[j];
  }
  SsrcMap map;
  FUZZ_CHECK(applySsrcList(packet, listLen, map) == !repeated);
  if (repeated) {
    FUZZ_CHECK(map.nSources == 0);
  } else {
    FUZZ_CHECK(map.nSources == count && std::memcmp(map.ssrc, ssrc, sizeof ssrc[0] * count) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RtpQueue queues[kCameras];
  for (RtpQueue& q : queues) q.clear();
  std::unique_ptr<CameraSsrcCheck> ssrcCheck[kCameras];
  for (int i = 0; i < kCameras; ++i) ssrcCheck[i].reset(new CameraSsrcCheck(i + 1, kSsrc[i]));
  FuzzInput in(data, size);
  ControllerSettings settings;
  std::unique_ptr<BrensoTx> tx(createSenderController(settings, SenderLevers()));
  for (int i = 0; i < kCameras; ++i)
    registerCameraStream(*tx, &queues[i], kSsrc[i], 1.0f, settings);
  auto port = makeControllerPort(
      tx.get(), [](const unsigned char* packet, int n, uint16_t seqNr, uint32_t, uint64_t) {
        FUZZ_CHECK(n >= kRtpHeaderSize && n <= kCameraBufferBytes);
        const RtpHeader h = readRtpHeader(packet);
        FUZZ_CHECK(h.payloadType() == kCameraPayloadType && h.seqNr == seqNr);
        FUZZ_CHECK(h.ssrc == kSsrc[0] || h.ssrc == kSsrc[1]);
        FUZZ_CHECK(classifyDatagram(packet, n, false) == DatagramKind::kMedia);
      });
  float paceTime = 0.0f;
  uint64_t now = 1000;
  unsigned char buffer[kCameraBufferBytes];
  while (!in.empty()) {
    const uint8_t control = in.u8();
    now += in.u16();
    if (control & 0x80) {
      checkInband(in, *tx, float(now) * 1e-6f);
      continue;
    }
    if (control & 0x40) {
      runTransmitBurst(now, paceTime, port);
      paceTime = 0.0f;
      continue;
    }
    // A datagram at camera i's port; bit 5 says it came from another address. Unless bit 4 is
    // set, the packet gets camera i's configured SSRC, so that fuzzed headers reach the queue
    // and the controller rather than stopping at the SSRC check.
    const int i = control & 1;
    const int n = in.u16() % (kCameraBufferBytes + 1);
    std::memset(buffer, 0, size_t(n));
    in.bytes(buffer, size_t(n));
    if (!(control & 0x10) && n >= kRtpHeaderSize) putBe32(buffer + 8, kSsrc[i]);
    std::string line;
    const CameraIntakeDecision d =
        decideCameraDatagram(buffer, n, false, (control & 0x20) ? kOtherAddress : kCameraAddress,
                             kCameraAddress, *ssrcCheck[i], line);
    if (d.verdict != CameraIntake::kCarry) continue;
    const RtpHeader h = readRtpHeader(buffer);
    FUZZ_CHECK(h.ssrc == kSsrc[i] && h.seqNr == d.seqNr && h.timestamp == d.timestamp);
    FUZZ_CHECK(n <= kRtpQueueItemBytes);  // what is carried fits a queue slot
    queues[i].push(buffer, n, d.seqNr, float(now) * 0.000001f);
    tx->newMediaFrame(now, kSsrc[i], n);
  }
  return 0;
}
