// The sender's controller as the program drives it: three camera streams, a warm-up of media,
// transmissions and real reports from the receiver's feedback generator, then fuzz-chosen steps.
// After every step the window, the rates and the targets must stay where they can be used.
#include <cmath>
#include <cstring>
#include <memory>

#include "BrensoRx.h"
#include "BrensoTx.h"
#include "RtpQueue.h"
#include "controller_port.h"
#include "fuzz_input.h"
#include "sender/controller_setup.h"
#include "sender/transmit_burst.h"
#include "wire/feedback_packet.h"

namespace {

constexpr int kStreams = 3;
constexpr uint32_t kSsrc[kStreams] = {0x1000, 0x1001, 0x1002};

void checkInvariants(BrensoTx& tx) {
  FUZZ_CHECK(tx.cwndMin > 0);
  FUZZ_CHECK(tx.cwnd >= tx.cwndMin);
  FUZZ_CHECK(tx.bytesInFlight >= 0);
  FUZZ_CHECK(std::isfinite(tx.rateTransmitted) && tx.rateTransmitted >= 0.0f);
  FUZZ_CHECK(std::isfinite(tx.rateAcked) && tx.rateAcked >= 0.0f);
  for (int i = 0; i < tx.nStreams; ++i) {
    const BrensoTx::Stream& s = *tx.streams[i];
    FUZZ_CHECK(std::isfinite(s.rateTransmitted) && s.rateTransmitted >= 0.0f);
    FUZZ_CHECK(std::isfinite(s.rateAcked) && s.rateAcked >= 0.0f);
    FUZZ_CHECK(std::isfinite(s.rateLost) && s.rateLost >= 0.0f);
    FUZZ_CHECK(s.targetBitrate >= s.minBitrate && s.targetBitrate <= s.maxBitrate);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The queues are large (two megabytes each): made once, emptied for every input.
  static RtpQueue queues[kStreams];
  for (RtpQueue& q : queues) q.clear();
  FuzzInput in(data, size);
  ControllerSettings settings;
  std::unique_ptr<BrensoTx> tx(createSenderController(settings, SenderLevers()));
  BrensoRx rx(10);
  const float kPriorities[kStreams] = {1.0f, 0.5f, 0.2f};
  for (int i = 0; i < kStreams; ++i)
    registerCameraStream(*tx, &queues[i], kSsrc[i], kPriorities[i], settings);

  // The receiver's clock minus the sender's.
  uint64_t rxOffset_us = 1766000000000000ull + in.u32() * 1000ull;
  // Most packets arrive at once with an occasional CE mark; one in eight is lost.
  auto port = makeControllerPort(
      tx.get(), [&](const unsigned char*, int bytes, uint16_t seqNr, uint32_t ssrc, uint64_t t) {
        const uint8_t fate = in.u8();
        if ((fate & 7) != 0) rx.receive(t + rxOffset_us, ssrc, bytes, seqNr, (fate & 0x38) == 0x38);
      });
  uint64_t now = 1000000;
  uint16_t seq[kStreams] = {};
  unsigned char media[1500] = {};
  unsigned char buf[64];
  float paceTime = 0.0f;
  auto sendMedia = [&](int i, int bytes) {
    queues[i].push(media, bytes, seq[i]++, float(now) * 1e-6f);
    tx->newMediaFrame(now, kSsrc[i], bytes);
  };
  auto deliverReport = [&](bool mutate) {
    int n = 0;
    if (!rx.createFeedback(now + rxOffset_us, buf, n)) return;
    if (mutate) {
      // One field of the real report replaced: the SSRC, sequence number, CE bytes, ack vector
      // or timestamp.
      static const int kOffsets[] = {
          feedback_packet::kMediaSsrcOffset,    feedback_packet::kHighestSeqNrOffset,
          feedback_packet::kCeBytesOffset,      feedback_packet::kAckVectorHighOffset,
          feedback_packet::kAckVectorLowOffset, feedback_packet::kTimestampOffset};
      const int off = kOffsets[in.u8() % 6];
      const int len =
          (off == feedback_packet::kHighestSeqNrOffset || off == feedback_packet::kCeBytesOffset)
              ? 2
              : 4;
      in.bytes(buf + off, size_t(len));
    }
    tx->incomingFeedback(now, buf, n);
  };

  // Warm-up: one second of all streams at about 1 Mbit/s with every report delivered.
  for (int step = 0; step < 100; ++step) {
    for (int i = 0; i < kStreams; ++i) sendMedia(i, 1200);
    runTransmitBurst(now, paceTime, port);
    deliverReport(false);
    now += 10000;
    checkInvariants(*tx);
  }

  while (!in.empty()) {
    switch (in.u8() % 10) {
      case 0: {  // a raw datagram at the feedback port (the program hands on 2 bytes or more)
        const size_t n = 2 + in.u8() % 40;
        std::memset(buf, 0, sizeof buf);
        in.bytes(buf, n);
        tx->incomingFeedback(now, buf, int(n));
        break;
      }
      case 1:
        deliverReport(in.flag());
        break;
      case 2:
        now += in.u32() % 3000000;  // up to 3 s forward
        break;
      case 3:
        now -= in.u16() % 20000;  // up to 20 ms back
        break;
      case 4:
        sendMedia(in.u8() % kStreams, 12 + in.u16() % 1400);
        break;
      case 5:
        runTransmitBurst(now, paceTime, port);
        paceTime = 0.0f;
        break;
      case 6:  // the priorities the command line allows, 0.1 .. 1.0, and a little beyond
        tx->setTargetPriority(kSsrc[in.u8() % kStreams], 0.1f + float(in.u8()) / 50.0f);
        break;
      case 7: {  // log calls into buffers of any size
        char text[512];
        const size_t n = 1 + in.u16() % sizeof text;
        const float t = float(now) * 1e-6f;
        tx->getLog(t, text, n);
        FUZZ_CHECK(std::memchr(text, 0, n) != nullptr);
        tx->getShortLog(t, text, n);
        FUZZ_CHECK(std::memchr(text, 0, n) != nullptr);
        tx->getStatistics(t, text, n);
        FUZZ_CHECK(std::memchr(text, 0, n) != nullptr);
        break;
      }
      case 8:
        rxOffset_us += in.u16();  // the receiver's clock runs ahead a little
        break;
      default:
        for (int i = 0; i < kStreams; ++i) {
          const float target = tx->getTargetBitrate(kSsrc[i]);
          const BrensoTx::Stream& s = *tx->getStream(kSsrc[i]);
          // The target asked of the coder is the stream's target times a correction of at most 1.25
          // for a coder that undershoots.
          FUZZ_CHECK(target == -1.0f || (target >= 0.0f && target <= 1.25f * s.maxBitrate));
        }
        break;
    }
    checkInvariants(*tx);
  }
  return 0;
}
