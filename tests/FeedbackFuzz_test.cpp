// Random input for the receiver's feedback generator: whatever arrives from the
// sender's address, the generator keeps its invariants and writes well-formed
// reports. Fixed seed, so a failure replays; run under the sanitizers in CI.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "BrensoRx.h"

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

    const size_t n = rx.streams.size();
    ASSERT_GE(rx.getIx(ssrc), 0);
    ASSERT_LT(rx.getIx(ssrc), static_cast<int>(n));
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

}  // namespace
