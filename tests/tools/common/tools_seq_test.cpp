#include <gtest/gtest.h>

#include <vector>

#include "seq_tracker.h"

namespace tools {
namespace {

using Kind = SeqTracker::Kind;

struct Counts {
  uint64_t received;
  int64_t lost;
  uint64_t reordered;
  uint64_t duplicates;
  uint64_t restarts;
};

TEST(SeqTracker, Sequences) {
  struct Case {
    const char* name;
    std::vector<uint16_t> seqs;
    Counts expected;
  };
  const Case cases[] = {
      {"in order", {10, 11, 12, 13}, {4, 0, 0, 0, 0}},
      {"in order across the wrap", {65534, 65535, 0, 1}, {4, 0, 0, 0, 0}},
      {"gap across the wrap", {65534, 1}, {2, 2, 0, 0, 0}},
      {"gap filled late across the wrap", {65534, 1, 65535, 0}, {4, 0, 2, 0, 0}},
      {"swap", {1, 3, 2, 4}, {4, 0, 1, 0, 0}},
      {"duplicate of the newest", {1, 2, 2, 3}, {3, 0, 0, 1, 0}},
      {"duplicate of an older one", {1, 2, 3, 1}, {3, 0, 0, 1, 0}},
      {"duplicate of a late one", {1, 3, 2, 2}, {3, 0, 1, 1, 0}},
      {"first packet overtaken", {100, 99, 101}, {3, 0, 1, 0, 0}},
      {"loss at the end", {1, 2, 5}, {3, 2, 0, 0, 0}},
      {"big step forward still a gap", {0, 2999}, {2, 2998, 0, 0, 0}},
      // A single far-off number is a stray; the run goes on untouched.
      {"stray", {1, 2, 30000, 3, 4}, {4, 0, 0, 0, 0}},
      // Two in sequence after the jump: the source restarted; nothing counts as lost.
      {"restart", {1, 2, 40000, 40001, 40002}, {5, 0, 0, 0, 1}},
      {"restart across the wrap", {30000, 30001, 65535, 0, 1}, {5, 0, 0, 0, 1}},
      {"loss after a restart", {1, 2, 40000, 40001, 40004}, {5, 2, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeqTracker t;
    for (uint16_t s : c.seqs) t.receive(s);
    EXPECT_EQ(t.received(), c.expected.received);
    EXPECT_EQ(t.lost(), c.expected.lost);
    EXPECT_EQ(t.reordered(), c.expected.reordered);
    EXPECT_EQ(t.duplicates(), c.expected.duplicates);
    EXPECT_EQ(t.restarts(), c.expected.restarts);
  }
}

TEST(SeqTracker, KindsOfArrival) {
  SeqTracker t;
  EXPECT_EQ(t.receive(65535), Kind::kFirst);
  EXPECT_EQ(t.receive(0), Kind::kInOrder);
  EXPECT_EQ(t.receive(3), Kind::kGap);
  EXPECT_EQ(t.receive(1), Kind::kReordered);
  EXPECT_EQ(t.receive(1), Kind::kDuplicate);
  EXPECT_EQ(t.receive(20000), Kind::kStray);
  EXPECT_EQ(t.receive(20001), Kind::kRestart);
  EXPECT_EQ(t.highest(), 20001);
}

TEST(SeqTracker, ManyWrapsKeepTheCountsExact) {
  // 200000 packets from 65000 on (three wraps), every 100th missing and every 50th pair swapped.
  SeqTracker t;
  const uint32_t n = 200000;
  std::vector<uint16_t> order;
  for (uint32_t i = 0; i < n; ++i) order.push_back(static_cast<uint16_t>(65000 + i));
  for (uint32_t i = 10; i + 1 < n; i += 50) std::swap(order[i], order[i + 1]);
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i % 100 == 55) {
      ++dropped;
      continue;
    }
    t.receive(order[i]);
  }
  EXPECT_EQ(t.received(), n - dropped);
  EXPECT_EQ(t.lost(), dropped);
  EXPECT_EQ(t.reordered(), (n - 10 + 49) / 50);
  EXPECT_EQ(t.duplicates(), 0u);
  EXPECT_EQ(t.restarts(), 0u);
}

TEST(SeqTracker, DuplicateMemoryReachesBackTheWholeWindow) {
  SeqTracker t;
  for (int i = 0; i < SeqTracker::kReorderWindow; ++i) t.receive(static_cast<uint16_t>(i));
  // The oldest number still in the window is recognised as a repeat.
  EXPECT_EQ(t.receive(1), Kind::kDuplicate);
  // A late first sight of an old number inside the window after a gap is a late packet.
  t.receive(static_cast<uint16_t>(SeqTracker::kReorderWindow + 10));
  EXPECT_EQ(t.receive(static_cast<uint16_t>(SeqTracker::kReorderWindow + 5)), Kind::kReordered);
  EXPECT_EQ(t.lost(), 9);
}

}  // namespace
}  // namespace tools
