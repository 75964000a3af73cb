/*
 * Checks how a run of decoded pictures, each with or without a readable frame number, is sorted
 * into lost, broken and stale ones, and how delay is measured from 32-bit millisecond clocks. A
 * new tracker receives the pictures in display order and the totals are compared at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "frame_tracker.h"

namespace tools {
namespace {

TEST(FrameTracker, Sequences) {
  struct Picture {
    bool codeRead;
    uint32_t frame;
  };
  struct Case {
    const char* name;
    std::vector<Picture> pictures;
    // Decoded counts every picture, broken and stale ones too. From 1 to 5 three numbers are
    // skipped; two broken pictures account for two of them and one is lost. A jump from 100 to
    // 90000 is taken as a restart and adds no loss.
    uint64_t decoded, lost, broken, stale;
  };
  const Case cases[] = {
      {"in order", {{true, 0}, {true, 1}, {true, 2}}, 3, 0, 0, 0},
      {"two frames never decoded", {{true, 10}, {true, 13}}, 2, 2, 0, 0},
      {"broken pictures stand for skipped frames",
       {{true, 1}, {false, 0}, {false, 0}, {true, 5}},
       4,
       1,
       2,
       0},
      {"repeat and older picture", {{true, 5}, {true, 5}, {true, 4}, {true, 6}}, 4, 0, 0, 2},
      {"frame numbers wrap", {{true, 0xFFFFFFFFu}, {true, 0}, {true, 2}}, 3, 1, 0, 0},
      {"camera restarted", {{true, 100}, {true, 90000}, {true, 90001}}, 3, 0, 0, 0},
      {"only broken pictures", {{false, 0}, {false, 0}}, 2, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameTracker t;
    for (const Picture& p : c.pictures) t.onPicture(p.codeRead, p.frame, 1000, 1040);
    EXPECT_EQ(t.decoded(), c.decoded);
    EXPECT_EQ(t.lost(), c.lost);
    EXPECT_EQ(t.broken(), c.broken);
    EXPECT_EQ(t.stale(), c.stale);
  }
}

TEST(FrameTracker, DelayAcrossTheMillisecondWrap) {
  FrameTracker t;
  t.onPicture(true, 1, 0xFFFFFFF0u, 0x00000020u);  // 48 ms across the wrap
  // An unsigned difference would make this -10 ms a delay of weeks. It is recorded as a sample of
  // 0 instead, which is why the count is 2 and the minimum 0.
  t.onPicture(true, 2, 5000, 4990);                // capture "in the future": 0
  t.onPicture(false, 0, 0, 999999);                // broken: no delay sample
  EXPECT_EQ(t.delay().count(), 2u);
  EXPECT_EQ(t.delay().max_us(), 48000u);
  EXPECT_EQ(t.delay().min_us(), 0u);
}

}  // namespace
}  // namespace tools
