/*
 * Checks the bookkeeping that turns media packets into counts of frames that were complete, in
 * time and decodable. Each case lists packets in arrival order; they are stamped, passed to a new
 * account and closed off before the counts are read. A frame is decodable when it and its
 * predecessors back to a key frame all arrived complete and in time. Each count therefore depends
 * on earlier frames as well as on the frame itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "frame_account.h"

namespace tools {
namespace {

// Base time in microseconds. Frame f is stamped with this plus f times 33000, so frame 2 is
// captured 66 ms after it.
constexpr uint64_t kT0 = 1766378123000000ull;

struct Packet {
  uint32_t frame;
  uint16_t index, count;
  bool key;
  uint64_t delay_ms;  // arrival after the frame's capture
};

// Packets are handed over in list order, whatever their arrival times, which lets a case deliver
// frame 1 before frame 0 is whole. The closing call comes after the last packet, and the tests
// read the counts only after it.
void feed(FrameAccount& a, const std::vector<Packet>& packets) {
  for (const Packet& p : packets) {
    MediaStamp s;
    s.frameNumber = p.frame;
    s.packetIndex = p.index;
    s.packetCount = p.count;
    s.flags = p.key ? kMediaStampKeyFrame : 0;
    s.sendTime_us = kT0 + p.frame * 33000ull;
    a.onPacket(s, s.sendTime_us + p.delay_ms * 1000);
  }
  a.finish();
}

TEST(FrameAccount, FramesCompleteInTimeAndDecodable) {
  const struct {
    const char* name;
    std::vector<Packet> packets;
    // Frames are counted from the first number seen, gaps included: packets of frames 0 and 2
    // alone make three frames, while a run starting at 5 does not count 0 to 4.
    uint64_t frames, complete, inTime, decodable;
  } cases[] = {
      {"key frame and a frame, both in time",
       {{0, 0, 2, true, 50}, {0, 1, 2, true, 60}, {1, 0, 1, false, 40}},
       2,
       2,
       2,
       2},
      {"the last packet decides the delay; a late key frame is not decodable",
       {{0, 0, 2, true, 50}, {0, 1, 2, true, 301}},
       1,
       1,
       0,
       0},
      {"a late frame breaks the chain up to the next key frame",
       {{0, 0, 1, true, 50}, {1, 0, 1, false, 350}, {2, 0, 1, false, 50}, {3, 0, 1, true, 50}},
       4,
       4,
       3,
       2},
      {"a missing packet breaks the frame and what follows up to the next key frame",
       {{0, 0, 1, true, 50},
        {1, 0, 2, false, 50},
        {2, 0, 1, false, 50},
        {3, 0, 1, true, 50},
        {4, 0, 1, false, 50}},
       5,
       4,
       4,
       3},
      {"a frame of which nothing arrived counts, and breaks the chain",
       {{0, 0, 1, true, 50}, {2, 0, 1, false, 50}},
       3,
       2,
       2,
       1},
      {"frames before the first key frame are not decodable",
       {{5, 0, 1, false, 50}, {6, 0, 1, true, 50}, {7, 0, 1, false, 50}},
       3,
       3,
       3,
       2},
      {"a duplicate does not complete a frame",
       {{0, 0, 2, true, 50}, {0, 0, 2, true, 50}},
       1,
       0,
       0,
       0},
      {"packets out of order, within a frame and across frames",
       {{0, 1, 2, true, 80}, {1, 0, 1, false, 50}, {0, 0, 2, true, 90}},
       2,
       2,
       2,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is 300 ms, so a last packet at 301 ms makes its frame late though still complete.
    FrameAccount a(300000);
    feed(a, c.packets);
    EXPECT_EQ(a.frames(), c.frames);
    EXPECT_EQ(a.complete(), c.complete);
    EXPECT_EQ(a.inTime(), c.inTime);
    EXPECT_EQ(a.decodable(), c.decodable);
  }
}

TEST(FrameAccount, PacketsOfClosedFramesAreTooLateAndDelayIsCaptureToLastPacket) {
  FrameAccount a(300000);
  std::vector<Packet> packets = {{0, 0, 2, true, 10}};
  // Frames 1 to kOpenFrames follow the half-received frame 0, one more than can stay open
  // together, so the oldest is closed incomplete. That leaves kOpenFrames complete frames out of
  // kOpenFrames + 1.
  for (uint32_t f = 1; f <= FrameAccount::kOpenFrames; ++f) packets.push_back({f, 0, 1, false, 20});
  packets.push_back({0, 1, 2, true, 40});  // frame 0 was closed by then
  feed(a, packets);
  EXPECT_EQ(a.tooLate(), 1u);
  EXPECT_EQ(a.frames(), FrameAccount::kOpenFrames + 1);
  EXPECT_EQ(a.complete(), FrameAccount::kOpenFrames);
  EXPECT_EQ(a.decodable(), 0u);  // the key frame never completed
  // Each completed frame took 20 ms, so the median must be near 20000; the margin of 400 allows 2
  // percent for the percentile's precision.
  EXPECT_NEAR(static_cast<double>(a.delay().percentile_us(50)), 20000.0, 400.0);
}

}  // namespace
}  // namespace tools
