#include "link_direction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_packets.h"

namespace linkemu {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kS = 1000000000;

Setting set(const std::string& kv) {
  Setting s;
  std::string error;
  EXPECT_TRUE(parseSetting(kv, &s, &error)) << error;
  return s;
}

// A direction configured from settings, with helpers that drive it the way the program does:
// jump from event to event, collecting every delivered packet.
struct Link {
  LinkDirection d{1};
  std::vector<PacketRecord> delivered;
  std::vector<std::vector<uint8_t>> bytes;

  explicit Link(const std::vector<std::string>& settings, int64_t at = 0) {
    for (const std::string& s : settings) d.apply(at, set(s));
  }
  Fate offer(int64_t at, int size, int ecn = kEcnNotEct) {
    runUntil(at);
    const std::vector<uint8_t> p = makeIpv4(size, ecn);
    PacketRecord r;
    return d.enqueue(at, p.data(), size, &r);
  }
  void runUntil(int64_t until) {
    for (int64_t t = d.nextEventNs(); t <= until; t = d.nextEventNs()) step(t);
    step(until);
  }
  // count 100-byte packets, one every spacingNs, numbered 0, 1, ... in their first payload bytes.
  void offerNumbered(int count, int64_t spacingNs) {
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> p = makeIpv4(100);
      p[20] = static_cast<uint8_t>(i);
      p[21] = static_cast<uint8_t>(i >> 8);
      runUntil(i * spacingNs);
      PacketRecord r;
      d.enqueue(i * spacingNs, p.data(), 100, &r);
    }
  }
  // The number of the k-th delivered packet.
  int numberOf(size_t k) const { return bytes[k][20] | bytes[k][21] << 8; }
  void step(int64_t t) {
    d.advance(t);
    int len;
    PacketRecord r;
    while (const uint8_t* p = d.deliverable(t, &len, &r)) {
      EXPECT_LE(r.deliverNs, t);
      delivered.push_back(r);
      bytes.emplace_back(p, p + len);
      d.popDelivered();
    }
  }
};

TEST(LinkDirection, ConstantRateSerialisesThenDelays) {
  // 1200 bytes at 1 Mbit/s take 9.6 ms; a burst of three leaves at 9.6, 19.2 and 28.8 ms and
  // arrives 40 ms later.
  Link link({"rate=1M", "delay=40ms"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(link.offer(0, 1200), Fate::Queued);
  link.runUntil(kS);
  ASSERT_EQ(link.delivered.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(link.delivered[i].departNs, (i + 1) * 9600000);
    EXPECT_EQ(link.delivered[i].deliverNs, (i + 1) * 9600000 + 40 * kMs);
    EXPECT_EQ(link.delivered[i].fate, Fate::Delivered);
  }
  EXPECT_EQ(link.d.stats().queueDelay.count(), 3);
  EXPECT_NEAR(link.d.stats().capacityBytes, 125000, 1);  // one second at 1 Mbit/s
}

TEST(LinkDirection, DropTailLimits) {
  struct Case {
    std::string name;
    std::vector<std::string> settings;
    int offered, accepted;
  };
  const std::vector<Case> cases = {
      // 3000 bytes hold two 1200-byte packets, not three.
      {"bytes", {"rate=1M", "queue=3000"}, 5, 2},
      // 100 ms at 1 Mbit/s are 12500 bytes: ten packets of 1200.
      {"time at the current rate", {"rate=1M", "queue=100ms"}, 20, 10},
      // The same time at 2 Mbit/s holds twice as many.
      {"time at a faster rate", {"rate=2M", "queue=100ms"}, 40, 20},
      // A 12 Mbit/s trace holds 150000 bytes in 100 ms: 125 packets.
      {"time on a trace's mean", {"queue=100ms"}, 200, 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link(c.settings);
    if (c.name == "time on a trace's mean") {
      Setting s;
      s.key = SettingKey::Trace;
      auto t = std::make_shared<Trace>();
      std::string error;
      ASSERT_TRUE(
          linkmodel::parseTrace("1\n", "t", linkmodel::kEmulatorTraceRules, t.get(), &error));
      s.trace = t;
      link.d.apply(0, s);
    }
    int accepted = 0;
    for (int i = 0; i < c.offered; ++i) accepted += link.offer(0, 1200) == Fate::Queued;
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(link.d.stats().droppedQueue, c.offered - c.accepted);
  }
}

TEST(LinkDirection, TraceOpportunitiesCarryFifteenHundredBytes) {
  // One opportunity per ms. Two 700-byte packets share one; a 1500-byte packet takes a whole
  // one; 1200 + 1200 span two opportunities (the second packet finishes in the second).
  auto trace = std::make_shared<Trace>();
  std::string error;
  ASSERT_TRUE(
      linkmodel::parseTrace("1\n", "t", linkmodel::kEmulatorTraceRules, trace.get(), &error));
  Setting s;
  s.key = SettingKey::Trace;
  s.trace = trace;
  Link link({});
  link.d.apply(0, s);
  link.offer(500000, 700);
  link.offer(500000, 700);
  link.offer(500000, 1500);
  link.offer(500000, 1200);
  link.offer(500000, 1200);
  link.runUntil(kS);
  ASSERT_EQ(link.delivered.size(), 5u);
  const int64_t expected[] = {1 * kMs, 1 * kMs, 2 * kMs, 3 * kMs, 4 * kMs};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(link.delivered[i].departNs, expected[i]) << i;
}

TEST(LinkDirection, OutageHoldsPacketsAndCountsNoCapacity) {
  Link link({"rate=1M"});
  link.d.apply(0, set("outage=2s"));
  EXPECT_EQ(link.d.capacityNowBps(kS), 0);
  link.offer(100 * kMs, 1200);
  link.runUntil(3 * kS);
  ASSERT_EQ(link.delivered.size(), 1u);
  EXPECT_EQ(link.delivered[0].departNs, 2 * kS + 9600000);
  // Only the second after the outage had capacity.
  EXPECT_NEAR(link.d.stats().capacityBytes, 125000, 1);
}

// Without a rate limit (the usual feedback direction) an outage must still cut the path: what
// arrives during it waits and leaves, in order, when it ends.
TEST(LinkDirection, OutageStopsAnUnlimitedDirection) {
  Link link({"rate=inf", "delay=10ms"});
  link.d.apply(0, set("outage=2s"));
  EXPECT_EQ(link.d.capacityNowBps(kS), 0);
  for (int i = 0; i < 3; ++i) link.offer(100 * kMs * (i + 1), 100);
  link.runUntil(2 * kS - 1);
  EXPECT_TRUE(link.delivered.empty());
  link.offer(2500 * kMs, 100);
  link.runUntil(3 * kS);
  ASSERT_EQ(link.delivered.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(link.delivered[i].enqueueNs, 100 * kMs * (i + 1));
    EXPECT_EQ(link.delivered[i].departNs, 2 * kS);
    EXPECT_EQ(link.delivered[i].deliverNs, 2 * kS + 10 * kMs);
  }
  EXPECT_EQ(link.delivered[3].deliverNs, 2510 * kMs);
  EXPECT_LT(link.d.capacityNowBps(3 * kS), 0);  // unlimited again
}

TEST(LinkDirection, RateChangeMidPacket) {
  // Half of a 1200-byte packet is served at 1 Mbit/s by 4.8 ms; the other 600 bytes take 2.4 ms
  // at 2 Mbit/s.
  Link link({"rate=1M"});
  link.offer(0, 1200);
  link.runUntil(4800000);
  link.d.apply(4800000, set("rate=2M"));
  link.runUntil(kS);
  ASSERT_EQ(link.delivered.size(), 1u);
  EXPECT_EQ(link.delivered[0].departNs, 7200000);
}

TEST(LinkDirection, UnlimitedRateOnlyDelays) {
  Link link({"rate=inf", "delay=10ms"});
  for (int i = 0; i < 100; ++i) link.offer(i * 1000, 1500);
  link.runUntil(kS);
  ASSERT_EQ(link.delivered.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(link.delivered[i].deliverNs, i * 1000 + 10 * kMs);
}

TEST(LinkDirection, JitterNeverReorders) {
  Link link({"rate=inf", "delay=20ms", "jitter=15ms"});
  link.offerNumbered(1000, kMs);
  link.runUntil(10 * kS);
  ASSERT_EQ(link.delivered.size(), 1000u);
  int64_t spread = 0;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(link.numberOf(static_cast<size_t>(i)), i & 0xffff);
    const int64_t extra = link.delivered[i].deliverNs - link.delivered[i].departNs - 20 * kMs;
    EXPECT_GE(extra, 0);
    spread = std::max(spread, extra);
    if (i > 0) {
      EXPECT_GE(link.delivered[i].deliverNs, link.delivered[i - 1].deliverNs);
    }
  }
  EXPECT_GT(spread, 10 * kMs);  // the jitter is there
}

TEST(LinkDirection, LossFollowsItsSeed) {
  struct Case {
    double loss;
    int minLost, maxLost;
  };
  for (const Case& c : std::vector<Case>{{0.0, 0, 0}, {0.1, 900, 1100}, {1.0, 10000, 10000}}) {
    SCOPED_TRACE(c.loss);
    LinkDirection a(5), b(5), other(6);
    Setting s;
    s.key = SettingKey::Loss;
    s.fraction = c.loss;
    a.apply(0, s);
    b.apply(0, s);
    other.apply(0, s);
    const std::vector<uint8_t> p = makeIpv4(100);
    int lost = 0, same = 0, sameOther = 0;
    for (int i = 0; i < 10000; ++i) {
      PacketRecord r;
      const Fate fa = a.enqueue(i, p.data(), 100, &r);
      const Fate fb = b.enqueue(i, p.data(), 100, &r);
      const Fate fo = other.enqueue(i, p.data(), 100, &r);
      lost += fa == Fate::DroppedLoss;
      same += fa == fb;
      sameOther += fa == fo;
    }
    EXPECT_GE(lost, c.minLost);
    EXPECT_LE(lost, c.maxLost);
    EXPECT_EQ(same, 10000);
    if (c.loss == 0.1) {
      EXPECT_LT(sameOther, 10000);
    }
  }
}

// Numbered packets through a direction with reordering and duplication: every packet arrives,
// a reordered one right after its follower, a duplicate twice in a row; the shares follow the
// settings and the pattern follows the seed.
TEST(LinkDirection, ReorderAndDuplicateFollowTheirSeed) {
  struct Case {
    double reorder, duplicate;
  };
  for (const Case& c : std::vector<Case>{{0, 0}, {0.1, 0}, {0, 0.1}, {0.2, 0.05}}) {
    SCOPED_TRACE(testing::Message() << "reorder " << c.reorder << " duplicate " << c.duplicate);
    std::vector<int> order[2];
    for (int run = 0; run < 2; ++run) {
      Link link({"rate=10M", "delay=10ms"});
      link.d.apply(0, set("reorder=" + std::to_string(c.reorder)));
      link.d.apply(0, set("duplicate=" + std::to_string(c.duplicate)));
      link.offerNumbered(10000, kMs);
      link.runUntil(20 * kS);
      for (size_t k = 0; k < link.bytes.size(); ++k) {
        order[run].push_back(link.numberOf(k));
        if (k > 0) {
          EXPECT_GE(link.delivered[k].deliverNs, link.delivered[k - 1].deliverNs);
        }
      }
      const DirectionStats& st = link.d.stats();
      EXPECT_NEAR(st.reordered, c.reorder * 10000 * (1 - c.reorder), 200);
      EXPECT_NEAR(st.duplicated, c.duplicate * 10000, 200);
      EXPECT_EQ(st.packetsDelivered, 10000 + st.duplicated);
    }
    EXPECT_EQ(order[0], order[1]);
    // Every packet arrives; out of place only by one, repeated only right after itself.
    std::vector<int> seen(10000, 0);
    int reordered = 0, duplicates = 0;
    for (size_t k = 0; k < order[0].size(); ++k) {
      const int n = order[0][k];
      ++seen[static_cast<size_t>(n)];
      if (k > 0 && n == order[0][k - 1]) {
        ++duplicates;
      } else if (k > 0 && n < order[0][k - 1]) {
        ++reordered;
        EXPECT_EQ(n + 1, order[0][k - 1]);
      }
    }
    for (int n = 0; n < 10000; ++n) {
      EXPECT_GE(seen[static_cast<size_t>(n)], 1) << n;
      EXPECT_LE(seen[static_cast<size_t>(n)], 2) << n;
    }
    EXPECT_EQ(reordered > 0, c.reorder > 0);
    EXPECT_EQ(duplicates > 0, c.duplicate > 0);
  }
}

TEST(LinkDirection, CeMarksEctPacketsQueuedPastThreshold) {
  // At 1 Mbit/s the k-th packet of a burst of 1200-byte packets waits k * 9.6 ms: with a 20 ms
  // threshold the first two pass unmarked and the rest are marked if ECN-capable.
  for (int ecn : {kEcnNotEct, kEcnEct0, kEcnEct1}) {
    SCOPED_TRACE(ecn);
    Link link({"rate=1M", "ce=20ms"});
    for (int i = 0; i < 6; ++i) link.offer(0, 1200, ecn);
    link.runUntil(kS);
    ASSERT_EQ(link.delivered.size(), 6u);
    for (int i = 0; i < 6; ++i) {
      const bool expectMark = ecn != kEcnNotEct && i >= 2;
      EXPECT_EQ(link.delivered[i].ce, expectMark) << i;
      EXPECT_EQ(ecnOf(link.bytes[i].data(), 1200), expectMark ? kEcnCe : ecn) << i;
      EXPECT_TRUE(headerChecksumValid(link.bytes[i].data())) << i;
    }
    EXPECT_EQ(link.d.stats().ceMarked, ecn == kEcnNotEct ? 0 : 4);
  }
}

TEST(LinkDirection, OversizeAndRingFullAreQueueDrops) {
  Link link({"rate=1k"});
  std::vector<uint8_t> big(kMaxPacketBytes + 1, 0);
  PacketRecord r;
  EXPECT_EQ(link.d.enqueue(0, big.data(), static_cast<int>(big.size()), &r), Fate::DroppedQueue);
  int accepted = 0;
  for (int i = 0; i < kRingSlots + 10; ++i) accepted += link.offer(0, 100) == Fate::Queued;
  EXPECT_EQ(accepted, kRingSlots);
}

// A queue limit given as time becomes bytes at the rate in force; with a rate and a time that
// users may type, the product can pass any integer, and then it must stay the largest limit
// there is, not wrap to some small or arbitrary one.
TEST(LinkDirection, QueueLimitAsTimeStaysInRange) {
  const int64_t largest = 9000000000000000000;
  struct Case {
    std::vector<std::string> settings;
    int64_t limit;
  };
  const std::vector<Case> cases = {
      {{"rate=1M", "queue=100ms"}, 12500},        {{"rate=1M", "queue=1ms"}, kMinQueueLimitBytes},
      {{"rate=1G", "queue=1000s"}, 125000000000}, {{"rate=100G", "queue=1000000000s"}, largest},
      {{"rate=1e300", "queue=1s"}, largest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings[0] + " " + c.settings[1]);
    Link link(c.settings);
    EXPECT_EQ(link.d.queueLimitBytes(), c.limit);
  }
}

}  // namespace
}  // namespace linkemu
