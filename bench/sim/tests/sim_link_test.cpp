/*
 * Checks the simulated bottleneck in virtual time: first the capacity model alone, as rate steps
 * or as a repeating trace of send opportunities, then the link that queues, serialises, delays,
 * marks and drops packets on top of it. The link tests fill a LinkConfig, hand packets to send()
 * with explicit times, and let drain() step the link from event to event until nothing is left.
 * Times are in microseconds but trace entries in milliseconds, and no real clock is involved. The
 * last test compares the trace loader with a second, simpler parser on random files.
 */
#include "sim_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "sim_capacity.h"

namespace sim {
namespace {

Packet media(int size, bool ect = false) {
  Packet p;
  p.size = size;
  p.ect = ect;
  return p;
}

// One step from time 0 gives a constant rate, and a negative bps an unlimited link. A rejected
// schedule fails the test but the config is still returned, since ASSERT cannot be used in a
// function that returns a value.
LinkConfig rateLink(double bps) {
  LinkConfig c;
  std::string err;
  EXPECT_TRUE(c.capacity.setSteps({{0, bps}}, err)) << err;
  return c;
}

// Runs the link until idle, returning what arrived.
std::vector<Packet> drain(Link& l) {
  std::vector<Packet> out;
  // The next event time is asked for again after each advance(), because handling one event can
  // bring on another. The link stays usable afterwards, so a test can send more at later times and
  // drain again.
  for (uint64_t t; (t = l.nextEventTime()) != kNever;) l.advance(t, out);
  return out;
}

TEST(CapacityTest, TraceOpportunitiesRepeatAcrossTheEnd) {
  Capacity c;
  std::string err;
  ASSERT_TRUE(c.setTrace({0, 5, 5, 10}, err)) << err;  // period 10 ms, 4 opportunities
  // Opportunities 3 and 4 both fall at 10 ms: the last entry of the first period and the 0 entry
  // of the second. So 10000 gives 3, the lower index, while 10001 has missed both and gives 5, at
  // 15 ms.
  struct Row {
    uint64_t t_us;
    uint64_t index;
  } rows[] = {{0, 0},     {1, 1},     {5000, 1},  {5001, 3}, {10000, 3},
              {10001, 5}, {15000, 5}, {20000, 7}, {20001, 9}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t_us);
    EXPECT_EQ(c.firstOpportunityAtOrAfter(r.t_us), r.index);
    // The two bounds together pin the first match: this opportunity is not too early, and the one
    // before it is strictly too early. Index 0 has no predecessor to check.
    EXPECT_GE(c.opportunityTimeUs(r.index), r.t_us);
    if (r.index > 0) {
      EXPECT_LT(c.opportunityTimeUs(r.index - 1), r.t_us);
    }
  }
  // Four opportunities of 1500 bytes per 10 ms: 4.8 Mbit/s.
  EXPECT_DOUBLE_EQ(c.bitsBetween(1, 1000001), 400 * 1500 * 8.0);
  // The tolerance is just above the 12000 bits of one opportunity, so one more or less counted in
  // a second still passes.
  EXPECT_NEAR(c.drainRateAt(2000000), 4.8e6, 1.3e4);
}

TEST(CapacityTest, BadTracesNameFileLineAndReason) {
  struct Row {
    const char* name;
    const char* text;
    const char* expect;
  } rows[] = {
      {"letters", "1\n2\nabc\n", ":3: not a time"},
      {"backwards", "5\n3\n", ":2: time goes backwards"},
      {"negative", "-1\n", ":1: not a time"},
      {"empty", "\n", "empty trace"},
      {"only zero", "0\n0\n", "last time must be above 0"},
  };
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = dir.file("trace_test.up");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // loadTrace() opens the file.
    std::ofstream(path) << r.text;
    Capacity c;
    std::string err;
    EXPECT_FALSE(c.loadTrace(path, err));
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find(r.expect), std::string::npos) << err;
  }
  Capacity c;
  std::string err;
  EXPECT_FALSE(c.loadTrace("/nonexistent/x.up", err));
  EXPECT_NE(err.find("cannot open"), std::string::npos);
}

TEST(CapacityTest, ScheduleFinishTimesAcrossStepsAndOutages) {
  Capacity c;
  std::string err;
  // 1 Mbit/s, an outage from 1 s to 3 s, then 2 Mbit/s.
  ASSERT_TRUE(c.setSteps({{0, 1e6}, {1000000, 0}, {3000000, 2e6}}, err));
  // In the second row 5 ms at 1 Mbit/s carry 5000 of the 10000 bits; the other 5000 wait for 3 s
  // and take 2.5 ms at 2 Mbit/s, which gives 3002500.
  struct Row {
    const char* name;
    uint64_t start;
    int bytes;
    uint64_t finish;
  } rows[] = {
      {"within the first step: 1250 bytes take 10 ms", 0, 1250, 10000},
      {"cut by the outage: 5 ms before it, 5 ms after", 995000, 1250, 3002500},
      {"starting in the outage", 2000000, 1250, 3005000},
      {"after the outage at 2 Mbit/s", 4000000, 1250, 4005000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(c.finishTime(r.start, r.bytes), r.finish);
  }
  // A queue limit in milliseconds keeps the last non-zero rate during the outage.
  EXPECT_DOUBLE_EQ(c.drainRateAt(2000000), 1e6);
  // Half a second at 1 Mbit/s, nothing during the outage, then half a second at 2 Mbit/s.
  EXPECT_DOUBLE_EQ(c.bitsBetween(500000, 3500000), 0.5e6 + 1e6);

  // The last step lasts for ever, so when its rate is 0 a packet started in it has no finish time.
  Capacity dead;
  ASSERT_TRUE(dead.setSteps({{0, 1e6}, {1000000, 0}}, err));
  EXPECT_EQ(dead.finishTime(2000000, 100), kNever);

  // A schedule has to start at time 0 and its step times must strictly increase; a repeated time
  // is refused too.
  EXPECT_FALSE(dead.setSteps({{5, 1e6}}, err));
  EXPECT_FALSE(dead.setSteps({{0, 1e6}, {0, 2e6}}, err));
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
  // Counts wire bytes, headers included: both packets left within the first bin.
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
    // All ten packets come at time 0 and the link is not advanced in between, so nothing drains
    // and the count accepted is what the limit holds. A limit of 0 means no limit.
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
  // The wait runs until the packet has left, its own 8 ms of sending included: the second counts
  // 16 ms and stays unmarked, the third 24 ms and is marked.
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
  // Packets come 1 ms apart with up to 30 ms of jitter, so independent delays would let later
  // packets overtake earlier ones.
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
    // Without one packet later than the fixed delay, the order checks would also pass on a link
    // that ignores jitter.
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
  // The expected count is 10000 * 0.1 with a standard deviation of 30, so the margin is over three
  // deviations.
  EXPECT_NEAR(a.size(), 1000.0, 100.0);
}

TEST(LinkTest, TraceOpportunitiesCarry1500BytesEach) {
  LinkConfig cfg;
  std::string err;
  ASSERT_TRUE(cfg.capacity.setTrace({1, 2, 3, 4}, err));  // one opportunity per ms
  // With no header bytes added, the packet sizes below fill the 1500-byte opportunities exactly.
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
  // One microsecond after the opportunity at 4 ms, so the packet leaves at the first entry of the
  // next round, 4 + 1 ms.
  l.send(media(100), 4001);
  out = drain(l);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].departT_us, 5000u);
}

// Random trace files checked against the plain rules (one whole number of milliseconds per
// line, blank lines skipped, never decreasing, ending above 0); an accepted trace's
// opportunities must be found where they are.
TEST(CapacityTest, RandomTraceFilesAreJudgedLineByLine) {
  std::mt19937 rng(20261222);  // fixed seed: a failure replays
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("fuzz_trace.up");
  const std::vector<std::string> bends = {"",
                                          " ",
                                          "\t",
                                          "\r",
                                          "-",
                                          "+",
                                          "x",
                                          std::string(1, '\0'),
                                          "\xff",
                                          "0",
                                          "4294967295",
                                          "4294967296",
                                          "99999999999999999999",
                                          "00000000000000000000001"};
  for (int iter = 0; iter < 1000; ++iter) {
    std::string text;
    uint64_t t = 0;
    for (int n = static_cast<int>(rng() % 10); n > 0; --n) {
      t += rng() % 4 == 0 ? 0 : rng() % 50;
      // Halving t now and then makes a time that can go backwards; t itself keeps growing, so
      // later lines can be valid again.
      std::string line = rng() % 10 == 0 ? "" : std::to_string(rng() % 16 == 0 ? t / 2 : t);
      // The insertion may land anywhere in the line and need not spoil it: "0" put into 12 gives
      // 012, 102 or 120, all plain numbers.
      if (rng() % 3 == 0) line.insert(rng() % (line.size() + 1), bends[rng() % bends.size()]);
      text += line + (rng() % 8 == 0 ? "\r\n" : "\n");
    }
    SCOPED_TRACE(testing::Message() << "iteration " << iter << " " << testing::PrintToString(text));
    // Binary mode keeps the "\r\n" endings and stray control bytes as generated.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    // The plain rules: the first bad line, or 0 when the whole file's contents are the fault.
    int badLine = -1;
    std::vector<uint64_t> times;
    size_t pos = 0;
    for (int lineNo = 1; pos < text.size() && badLine < 0; ++lineNo) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      std::string l = text.substr(pos, nl - pos);
      pos = nl + 1;
      // Only one '\r' is dropped, as part of the line end; a second one stays and makes the line
      // bad.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.empty()) continue;
      uint64_t v = 0;
      bool digits = true;
      for (char c : l) {
        if (c < '0' || c > '9') digits = false;
        // Once past 32 bits v stops growing, so a 20-digit number cannot wrap round to a small
        // value that looks valid. Leading zeros do no harm.
        v = v > 0xFFFFFFFFULL ? v : v * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!digits || v > 0xFFFFFFFFULL || (!times.empty() && v < times.back())) {
        badLine = lineNo;
      } else {
        times.push_back(v);
      }
    }
    // The last time is the length of the period, so a trace that ends at 0 could not repeat.
    if (badLine < 0 && (times.empty() || times.back() == 0)) badLine = 0;

    Capacity c;
    std::string err;
    const bool ok = c.loadTrace(path, err);
    ASSERT_EQ(ok, badLine < 0) << err;
    if (!ok) {
      const std::string head = path + (badLine > 0 ? ":" + std::to_string(badLine) + ": " : ": ");
      // rfind() from position 0 matches only at the start, so the message must begin with the path
      // and, for a bad line, exactly that line's number.
      ASSERT_EQ(err.rfind(head, 0), 0u) << err;
      continue;
    }
    ASSERT_TRUE(c.isTrace());
    for (int probe = 0; probe < 8; ++probe) {
      // Probes reach just past three periods, so the search is also tested across the repeats: a
      // last time of 10 ms gives 0 to 30001.
      const uint64_t at = rng() % (times.back() * 3000 + 2);
      const uint64_t k = c.firstOpportunityAtOrAfter(at);
      ASSERT_GE(c.opportunityTimeUs(k), at) << at;
      if (k > 0) {
        ASSERT_LT(c.opportunityTimeUs(k - 1), at) << at;
      }
    }
  }
}

}  // namespace
}  // namespace sim
