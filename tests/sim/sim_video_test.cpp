#include "sim_video.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

struct Produced {
  int bytes = 0;
  std::vector<VideoSource::RtpOut> packets;
};

// Runs the source for [from, to) and adds up what it produced.
Produced runFor(VideoSource& v, uint64_t from, uint64_t to) {
  Produced p;
  while (v.nextFrameTime() < to) {
    uint64_t t = v.nextFrameTime();
    std::vector<VideoSource::RtpOut> out;
    int b = v.produceFrame(t, out);
    if (t >= from) {
      p.bytes += b;
      p.packets.insert(p.packets.end(), out.begin(), out.end());
    }
  }
  return p;
}

TEST(VideoSourceTest, FollowsCommandsAfterTheReactionTime) {
  VideoConfig cfg;
  cfg.keyInterval = 0;
  VideoSource v(cfg, 1);
  runFor(v, 0, 1000000);
  v.command(1000000, 2048);
  EXPECT_EQ(v.rateKbps(1099999), 1024);
  EXPECT_EQ(v.rateKbps(1100000), 2048);
  Produced p = runFor(v, 2000000, 3000000);
  // One second of 2048 kbit/s is 256000 bytes; the second's factor is within 5 %
  // and the frame noise within 2 %.
  EXPECT_NEAR(p.bytes, 256000, 256000 * 0.075);
}

TEST(VideoSourceTest, FixedRateIgnoresCommands) {
  VideoConfig cfg;
  cfg.fixedRate = true;
  cfg.startKbps = 512;
  VideoSource v(cfg, 1);
  v.command(0, 4096);
  EXPECT_EQ(v.rateKbps(5000000), 512);
}

TEST(VideoSourceTest, PacketsAreBoundedAndNumberedConsecutively) {
  VideoConfig cfg;
  cfg.startKbps = 8192;
  VideoSource v(cfg, 1);
  Produced p = runFor(v, 0, 10000000);
  ASSERT_GT(p.packets.size(), 65536u / 8);
  for (size_t i = 0; i < p.packets.size(); ++i) {
    ASSERT_LE(p.packets[i].size, VideoSource::kMaxPacketBytes);
    ASSERT_GT(p.packets[i].size, VideoSource::kRtpHeaderBytes);
    if (i) {
      ASSERT_EQ(p.packets[i].seqNr, static_cast<uint16_t>(p.packets[i - 1].seqNr + 1));
    }
  }
}

// A camera that comes back with its numbers moved on: the first frame at or after the jump's
// time starts that far beyond the number that would have come next, then they run on.
TEST(VideoSourceTest, SequenceJumpMovesTheNumbersOnce) {
  VideoConfig cfg;
  cfg.seqJumps = {{1000000, 16744}, {1500000, 65000}};
  VideoSource v(cfg, 1);
  const Produced before = runFor(v, 0, 1000000);
  const Produced after = runFor(v, 1000000, 1500000);
  const Produced last = runFor(v, 1500000, 2000000);
  EXPECT_EQ(after.packets.front().seqNr,
            static_cast<uint16_t>(before.packets.back().seqNr + 1 + 16744));
  EXPECT_EQ(last.packets.front().seqNr,
            static_cast<uint16_t>(after.packets.back().seqNr + 1 + 65000));
  for (const Produced* p : {&before, &after, &last}) {
    for (size_t i = 1; i < p->packets.size(); ++i) {
      ASSERT_EQ(p->packets[i].seqNr, static_cast<uint16_t>(p->packets[i - 1].seqNr + 1));
    }
  }
}

TEST(VideoSourceTest, KeyFramesAndPauses) {
  VideoConfig cfg;
  cfg.keyInterval = 30;
  cfg.keyFactor = 5;
  cfg.variation = 0;
  cfg.pauses = {{2000000, 3000000}};
  VideoSource v(cfg, 1);
  std::vector<int> sizes;
  while (v.nextFrameTime() < 4000000) {
    std::vector<VideoSource::RtpOut> out;
    sizes.push_back(v.produceFrame(v.nextFrameTime(), out));
  }
  // 1024 kbit/s at 30 fps: 4267 bytes per frame on average; a key frame is
  // five of those and the other 29 frames of the second share the rest.
  double avg = 1024000.0 / 8 / 30;
  EXPECT_NEAR(sizes[30], 5 * avg, 0.03 * 5 * avg);
  EXPECT_NEAR(sizes[31], avg * 25 / 29, 0.03 * avg);
  int second = 0;
  for (int i = 30; i < 60; ++i) second += sizes[i];
  EXPECT_NEAR(second, 128000, 128000 * 0.03);
  // Paused from 2 s to 3 s: no frames, then a key frame.
  for (int i = 60; i < 90; ++i) EXPECT_EQ(sizes[i], 0) << i;
  EXPECT_NEAR(sizes[90], 5 * avg, 0.03 * 5 * avg);
  EXPECT_TRUE(v.isPaused(2500000));
  EXPECT_FALSE(v.isPaused(3000000));
}

TEST(VideoSourceTest, HeaderCarriesPayloadType98AndTheMarker) {
  VideoConfig cfg;
  VideoSource v(cfg, 0x11223344);
  uint8_t h[12];
  v.writeHeader(h, 0xABCD, 0x01020304, true);
  const uint8_t want[12] = {0x80, 0xE2, 0xAB, 0xCD, 1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(h[i], want[i]) << i;
  v.writeHeader(h, 1, 0, false);
  EXPECT_EQ(h[1], 98);
}

}  // namespace
}  // namespace sim
