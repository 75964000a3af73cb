// Random input for the receiver's feedback generator: whatever arrives from the
// sender's address, the generator keeps its invariants and writes well-formed
// reports. Fixed seed, so a failure replays; run under the sanitizers in CI.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "BrensoRx.h"
#include "BrensoTx.h"
#include "RtpQueue.h"

namespace {

constexpr uint32_t kSeed = 20261222;

TEST(FeedbackFuzz, RandomPacketsKeepTheGeneratorSound) {
  SCOPED_TRACE(testing::Message() << "seed " << kSeed);
  std::mt19937 rng(kSeed);
  BrensoRx rx(10);
  uint64_t now = 1766000000000000;
  unsigned char buf[kFeedbackPacketSize];
  for (int i = 0; i < 200000; ++i) {
    // Mostly a few cameras, now and then a stray SSRC; any sequence number,
    // size and mark; time mostly forward, sometimes jumping or stepping back.
    const uint32_t r = rng();
    const uint32_t ssrc = (r % 2048 == 0) ? rng() : 100 + r % 6;
    const uint16_t seqNr = static_cast<uint16_t>(rng());
    const int size = static_cast<int>(rng() % 2049);
    const bool ce = (rng() & 3) == 0;
    switch (rng() % 100) {
      case 0:
        now -= rng() % 1000000;
        break;
      case 1:
        now += uint64_t{rng()} * 1000;
        break;
      default:
        now += rng() % 2000;
        break;
    }
    rx.receive(now, ssrc, size, seqNr, ce);

    // Records stay bounded (no SSRC list here, so all are strays); indices
    // are never reused.
    const size_t n = rx.streams.size();
    ASSERT_LE(n, static_cast<size_t>(kMaxUnlistedStreams));
    ASSERT_GE(rx.getIx(ssrc), 0);
    ASSERT_LT(rx.getIx(ssrc), rx.nextIx);
    // The interval stays within the per-stream rate limits of 10 to 500
    // reports per second for the number of streams at its last update.
    ASSERT_GE(rx.getRtcpFbInterval() + 1, 1000000 / (500 * n));
    ASSERT_LE(rx.getRtcpFbInterval(), 100000u);

    if (rng() % 4 == 0) {
      int size_out = -1;
      const bool news = rx.isFeedback();
      ASSERT_EQ(rx.createFeedback(now, buf, size_out), news);
      if (news) {
        ASSERT_EQ(size_out, kFeedbackPacketSize);
        ASSERT_EQ(buf[0], 0x80);
        ASSERT_EQ(buf[1], 207);
        ASSERT_EQ(buf[8], 255);
        ASSERT_EQ(rx.getLastFeedbackT(), now);
      }
    }
  }
}

TEST(FeedbackFuzz, RandomDatagramsAtTheReader) {
  SCOPED_TRACE(testing::Message() << "seed " << kSeed);
  std::mt19937 rng(kSeed);
  unsigned char media[kRtpQueueItemBytes] = {};
  unsigned char buf[64] = {};
  // Rounds of about one second each with a fresh controller: the aim is the
  // reader and one report's processing, not a long run on nonsense reports.
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    RtpQueue queues[2];
    BrensoTx tx;
    ASSERT_TRUE(tx.registerNewStream(&queues[0], 100, 1.0f, 256000, 1000000, 8192000));
    ASSERT_TRUE(tx.registerNewStream(&queues[1], 101, 0.5f, 256000, 1000000, 8192000));
    uint64_t now = 1000000;
    uint16_t seq[2] = {0, static_cast<uint16_t>(rng())};
    for (int i = 0; i < 1000; ++i) {
      now += rng() % 2000;
      // Media flows as in the sender, so that reports have packets in flight
      // to walk and the controller's periodic steps run.
      const int s = static_cast<int>(rng() & 1);
      queues[s].push(media, 1 + static_cast<int>(rng() % 1200), seq[s]++, now * 1e-6f);
      tx.newMediaFrame(now, 100 + s, 1200);
      uint32_t ssrc = 0;
      if (tx.isOkToTransmit(now, ssrc) >= 0.0f) {
        int size = 0;
        uint16_t seqNr = 0;
        RtpQueue& q = queues[ssrc == 100 ? 0 : 1];
        if (q.pop(media, size, seqNr)) tx.addTransmitted(now, ssrc, size, seqNr);
      }

      const int size = static_cast<int>(rng() % sizeof(buf) + 1);
      for (int k = 0; k < size; ++k) buf[k] = static_cast<unsigned char>(rng());
      if (rng() % 2 == 0) {
        // Mostly past the identifying bytes, and mostly about a known stream,
        // so that random fields reach the feedback processing.
        buf[0] = 0x80;
        buf[1] = 207;
        buf[8] = 255;
        if (rng() % 4 != 0) {
          buf[12] = buf[13] = buf[14] = 0;
          buf[15] = static_cast<unsigned char>(100 + (rng() & 1));
        }
      }
      tx.incomingFeedback(now, buf, rng() % 4 == 0 ? kFeedbackPacketSize : size);
      ASSERT_GE(tx.bytesInFlight, 0);
    }
  }
}

}  // namespace
