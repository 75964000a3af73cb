#include "sim_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

Packet media(int size, bool ect = false) {
  Packet p;
  p.size = size;
  p.ect = ect;
  return p;
}

LinkConfig rateLink(double bps) {
  LinkConfig c;
  std::string err;
  EXPECT_TRUE(c.capacity.setSteps({{0, bps}}, err)) << err;
  return c;
}

// Runs the link until idle, returning what arrived.
std::vector<Packet> drain(Link& l) {
  std::vector<Packet> out;
  for (uint64_t t; (t = l.nextEventTime()) != kNever;) l.advance(t, out);
  return out;
}

TEST(LinkTest, SerialisesAtTheRateAndAddsTheDelay) {
  LinkConfig cfg = rateLink(1e6);
  cfg.delay_us = 50000;
  Link l(cfg);
  // 972 + 28 bytes of headers = 1000 bytes = 8 ms at 1 Mbit/s.
  ASSERT_EQ(l.send(media(972), 0), Link::kQueued);
  ASSERT_EQ(l.send(media(972), 0), Link::kQueued);
  std::vector<Packet> out = drain(l);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].departT_us, 8000u);
  EXPECT_EQ(out[0].arriveT_us, 58000u);
  EXPECT_EQ(out[1].departT_us, 16000u);  // waited behind the first
  EXPECT_EQ(l.queuedBytes(), 0);
  ASSERT_GE(l.departedPerBin().size(), 1u);
  EXPECT_EQ(l.departedPerBin()[0], 2000u);
}

TEST(LinkTest, DropTailLimitInBytesOrMilliseconds) {
  struct Row {
    const char* name;
    bool inBytes;
    int64_t bytes;
    uint64_t us;
    int accepted;
  } rows[] = {
      {"3000 bytes hold three 1000-byte packets", true, 3000, 0, 3},
      {"24 ms at 1 Mbit/s is 3000 bytes", false, 0, 24000, 3},
      {"no limit", true, 0, 0, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LinkConfig cfg = rateLink(1e6);
    cfg.queueInBytes = r.inBytes;
    cfg.queueBytes = r.bytes;
    cfg.queueUs = r.us;
    Link l(cfg);
    int accepted = 0;
    for (int i = 0; i < 10; ++i) accepted += l.send(media(972), 0) == Link::kQueued;
    EXPECT_EQ(accepted, r.accepted);
  }
}

TEST(LinkTest, MarksEctPacketsThatWaitedTooLong) {
  LinkConfig cfg = rateLink(1e6);
  cfg.ceThreshold_us = 20000;
  Link l(cfg);
  // Departures at 8, 16, 24, 32 ms: the last two waited more than 20 ms.
  for (int i = 0; i < 4; ++i) l.send(media(972, true), 0);
  l.send(media(972, false), 0);  // not ECN-capable: never marked
  std::vector<Packet> out = drain(l);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_FALSE(out[0].ce);
  EXPECT_FALSE(out[1].ce);
  EXPECT_TRUE(out[2].ce);
  EXPECT_TRUE(out[3].ce);
  EXPECT_FALSE(out[4].ce);
}

TEST(LinkTest, JitterNeverReorders) {
  LinkConfig cfg = rateLink(-1);  // unlimited: every packet leaves at once
  cfg.delay_us = 10000;
  cfg.jitter_us = 30000;
  Link l(cfg);
  for (uint64_t t = 0; t < 100000; t += 1000) {
    Packet p = media(100);
    p.seqNr = static_cast<uint16_t>(t / 1000);
    l.send(p, t);
  }
  std::vector<Packet> out = drain(l);
  ASSERT_EQ(out.size(), 100u);
  bool anyLate = false;
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].seqNr, i);
    EXPECT_GE(out[i].arriveT_us, out[i].sendT_us + 10000);
    if (i) {
      EXPECT_GE(out[i].arriveT_us, out[i - 1].arriveT_us);
    }
    anyLate |= out[i].arriveT_us > out[i].sendT_us + 10000;
  }
  EXPECT_TRUE(anyLate);
}

TEST(LinkTest, RandomLossFollowsTheSeed) {
  auto run = [](uint64_t seed) {
    LinkConfig cfg = rateLink(-1);
    cfg.loss = 0.1;
    cfg.seed = seed;
    Link l(cfg);
    std::vector<int> lost;
    for (int i = 0; i < 10000; ++i)
      if (l.send(media(100), static_cast<uint64_t>(i)) == Link::kLostRandom) lost.push_back(i);
    return lost;
  };
  std::vector<int> a = run(7), b = run(7), c = run(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NEAR(a.size(), 1000.0, 100.0);
}

TEST(LinkTest, TraceOpportunitiesCarry1500BytesEach) {
  LinkConfig cfg;
  std::string err;
  ASSERT_TRUE(cfg.capacity.setTrace({1, 2, 3, 4}, err));  // one opportunity per ms
  cfg.overhead = 0;
  Link l(cfg);
  // Three 500-byte packets share the first opportunity; a 2000-byte packet
  // needs the rest of the next one and part of a third.
  l.send(media(500), 0);
  l.send(media(500), 0);
  l.send(media(500), 0);
  l.send(media(2000), 0);
  l.send(media(400), 0);
  std::vector<Packet> out = drain(l);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].departT_us, 1000u);
  EXPECT_EQ(out[2].departT_us, 1000u);
  EXPECT_EQ(out[3].departT_us, 3000u);
  EXPECT_EQ(out[4].departT_us, 3000u);  // fits the 1000 bytes left of that opportunity
  // A packet that comes after an opportunity waits for the next one; the
  // trace repeats after 4 ms.
  l.send(media(100), 3500);
  out = drain(l);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].departT_us, 4000u);
  l.send(media(100), 4001);
  out = drain(l);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].departT_us, 5000u);
}

}  // namespace
}  // namespace sim
