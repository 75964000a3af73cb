/*
 * Exercises Capacity in its two forms, a repeating trace of delivery opportunities and a schedule
 * of constant-rate steps. Fixed tables pin the opportunity lookup, the error texts and the finish
 * times. A seeded random test then writes trace files, judges each one with a plain reading of the
 * rules and requires loadTrace() to reach the same verdict and blame the same line. Accepted files
 * are probed at random times, which ties the parsing to the lookup.
 */
#include "link_model/capacity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "link_model/rng.h"
#include "scratch_dir.h"

namespace linkmodel {
namespace {

TEST(CapacityTest, TraceOpportunitiesRepeatAcrossTheEnd) {
  Capacity c;
  std::string err;
  ASSERT_TRUE(c.setTrace({0, 5, 5, 10}, err)) << err;  // period 10 ms, 4 opportunities
  // Index k lies in period k / 4 at entry k % 4, so index 3 (10 ms) and index 4 (10 + 0 ms)
  // coincide. The lookup gives the lowest index at a shared time, and 10001 us moves on to index 5
  // at 15 ms.
  struct Row {
    uint64_t t_us;
    uint64_t index;
  } rows[] = {{0, 0},     {1, 1},     {5000, 1},  {5001, 3}, {10000, 3},
              {10001, 5}, {15000, 5}, {20000, 7}, {20001, 9}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t_us);
    EXPECT_EQ(c.firstOpportunityAtOrAfter(r.t_us), r.index);
    EXPECT_GE(c.opportunityTimeUs(r.index), r.t_us);
    // The opportunity before must be strictly earlier; otherwise a lookup that returned the second
    // of two equal times would pass.
    if (r.index > 0) {
      EXPECT_LT(c.opportunityTimeUs(r.index - 1), r.t_us);
    }
  }
  // Four opportunities of 1500 bytes per 10 ms: 4.8 Mbit/s.
  EXPECT_DOUBLE_EQ(c.bitsBetween(1, 1000001), 400 * 1500 * 8.0);
  // The margin is slightly more than the 12000 bits of one opportunity.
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
    // The temporary stream closes at the end of this statement, so the text is on file before
    // loadTrace() reads it.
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
  // 1250 bytes are 10000 bits. Starting at 995000 us, 5000 bits leave before the outage at 1 s;
  // the other 5000 go at 2 Mbit/s from 3 s and need 2500 us, hence 3002500.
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
  // Half a second at each rate counts; the outage between them adds nothing.
  EXPECT_DOUBLE_EQ(c.bitsBetween(500000, 3500000), 0.5e6 + 1e6);

  // The last step holds for good, so a schedule that ends at rate 0 never finishes a packet that
  // starts there.
  Capacity dead;
  ASSERT_TRUE(dead.setSteps({{0, 1e6}, {1000000, 0}}, err));
  EXPECT_EQ(dead.finishTime(2000000, 100), kNeverUs);

  // The first step must start at 0, and two steps may not share a start time.
  EXPECT_FALSE(dead.setSteps({{5, 1e6}}, err));
  EXPECT_FALSE(dead.setSteps({{0, 1e6}, {0, 2e6}}, err));
}

// Random trace files checked against the plain rules (one whole number of milliseconds per
// line, blank lines skipped, never decreasing, ending above 0); an accepted trace's
// opportunities must be found where they are.
TEST(CapacityTest, RandomTraceFilesAreJudgedLineByLine) {
  linkmodel::Rng rng(20261222);  // fixed seed: a failure replays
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
      // About one line in ten is blank, which the rules skip; some others hold half the running
      // time, which can step back.
      std::string line = rng() % 10 == 0 ? "" : std::to_string(rng() % 16 == 0 ? t / 2 : t);
      if (rng() % 3 == 0) line.insert(rng() % (line.size() + 1), bends[rng() % bends.size()]);
      text += line + (rng() % 8 == 0 ? "\r\n" : "\n");
    }
    SCOPED_TRACE(testing::Message() << "iteration " << iter << " " << testing::PrintToString(text));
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
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.empty()) continue;
      uint64_t v = 0;
      bool digits = true;
      for (char c : l) {
        if (c < '0' || c > '9') digits = false;
        // Once v is past 32 bits it stops growing, so a twenty-digit number cannot wrap round into
        // the accepted range.
        v = v > 0xFFFFFFFFULL ? v : v * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!digits || v > 0xFFFFFFFFULL || (!times.empty() && v < times.back())) {
        badLine = lineNo;
      } else {
        times.push_back(v);
      }
    }
    if (badLine < 0 && (times.empty() || times.back() == 0)) badLine = 0;

    Capacity c;
    std::string err;
    const bool ok = c.loadTrace(path, err);
    ASSERT_EQ(ok, badLine < 0) << err;
    if (!ok) {
      // A bad line is named as path:3: and a fault of the whole file as path: alone.
      const std::string head = path + (badLine > 0 ? ":" + std::to_string(badLine) + ": " : ": ");
      ASSERT_EQ(err.rfind(head, 0), 0u) << err;
      continue;
    }
    ASSERT_TRUE(c.isTrace());
    for (int probe = 0; probe < 8; ++probe) {
      // The last time is the period in ms, so probes run from 0 to three periods plus 1 us and
      // cross the repeat.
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
}  // namespace linkmodel
