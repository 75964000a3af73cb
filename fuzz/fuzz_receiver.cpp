// The receiver's datagram handling as its receive loop and feedback thread run it: each
// datagram from the sender's address is classified, in-band packets are read, media goes through
// the SSRC map to a renderer position and into the feedback generator, a resent copy through the
// SSRC map and the record of forwarded packets; between datagrams time
// moves on and the feedback thread may write a report. Input: records of a control byte, a
// length and that many bytes.
#include <cstring>
#include <memory>

#include "BrensoRx.h"
#include "fuzz_input.h"
#include "receiver/datagram.h"
#include "receiver/feedback_decision.h"
#include "receiver/resend_dedupe.h"
#include "receiver/timing.h"
#include "wire/feedback_packet.h"
#include "wire/resend_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  std::unique_ptr<BrensoRx> rx(new BrensoRx(10));
  SsrcMap map;
  ResendDedupe dedupe;
  uint64_t now = 1766000000000000ull + in.u32();
  uint64_t lastMediaT = 0;
  uint64_t interval = rx->getRtcpFbInterval();
  static uint8_t work[kWorkBufferSize + 16];
  char text[kLogTextSize];
  while (!in.empty()) {
    const uint8_t control = in.u8();
    // Bit 0..1: time step, bit 2: CE mark, bit 3: the receive cut the datagram, bit 4: length in
    // two bytes (up to beyond the working buffer).
    switch (control & 3) {
      case 0:
        now += in.u8();
        break;
      case 1:
        now += in.u16() * 10ull;
        break;
      case 2:
        now += in.u32();
        break;
      default:
        now -= in.u16();
        break;  // a clock step back
    }
    const int n = (control & 0x10) ? in.u16() % (kWorkBufferSize + 8) : in.u8();
    std::memset(work, 0, size_t(n));
    in.bytes(work, size_t(n) < sizeof work ? size_t(n) : sizeof work);
    const DatagramKind kind = classifyDatagram(work, n, (control & 8) != 0);
    if (kind == DatagramKind::kLogLine) {
      const int len = extractLogLine(work, n, text, sizeof text);
      FUZZ_CHECK(len >= 0 && len < kLogTextSize && text[len] == '\0');
    } else if (kind == DatagramKind::kSsrcList && isResendCopy(work, n)) {
      uint16_t seqNr;
      uint32_t timestamp, ssrc;
      parseRtp(work + kResendCopyHeaderSize, seqNr, timestamp, ssrc);
      dedupe.forwardCopy(map.positionOf(ssrc), seqNr);
      const ResendCounters& c = dedupe.counters();
      FUZZ_CHECK(c.copiesForwarded + c.duplicates == c.copiesReceived);
    } else if (kind == DatagramKind::kSsrcList) {
      applySsrcList(work, n, map);
      FUZZ_CHECK(map.nSources >= 0 && map.nSources <= kRendererStreams);
    } else if (kind == DatagramKind::kMedia) {
      FUZZ_CHECK(n >= kRtpHeaderSize && n <= kWorkBufferSize);
      if (isIdleReset(now, lastMediaT)) {
        rx.reset(new BrensoRx(10));
        dedupe.reset();
      }
      lastMediaT = now;
      uint16_t seqNr;
      uint32_t timestamp, ssrc;
      parseRtp(work, seqNr, timestamp, ssrc);
      const int pos = map.positionOf(ssrc);
      FUZZ_CHECK(pos >= -1 && pos < map.nSources);
      dedupe.forwardOriginal(pos, seqNr);
      rx->receive(now, ssrc, n, seqNr, (control & 4) != 0);
      FUZZ_CHECK(rx->getIx(ssrc) >= 0);
    }
    // The feedback thread's pass.
    FUZZ_CHECK(rx->getRtcpFbInterval() > 0 && rx->getRtcpFbInterval() <= 100000);
    if (control & 0x20 && isFeedbackDue(*rx, now, interval)) {
      interval = rx->getRtcpFbInterval();
      uint8_t report[kFeedbackPacketSize + 8];
      int reportSize = 0;
      if (rx->createFeedback(now, report, reportSize)) {
        FeedbackReport r;
        FUZZ_CHECK(reportSize == kFeedbackPacketSize);
        FUZZ_CHECK(readFeedbackPacket(report, reportSize, &r));
        FUZZ_CHECK(rx->getIx(r.mediaSsrc) >= 0);
      }
    }
  }
  return 0;
}
