/*
 * Checks parseTrace(), loadTrace() and the Trace they fill. Tables fix the error texts and the
 * times at which a trace repeats, and a seeded random test compares the parser with
 * expectedVerdict(), a second, deliberately plain statement of the rules. The two must agree on
 * whether a text is accepted and, if not, on the line that is named, so a change to the accepted
 * format has to be made in both.
 */
#include "link_model/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_model/rng.h"

namespace linkmodel {
namespace {

TEST(Trace, RejectsBadTraces) {
  struct Case {
    std::string name, text, error;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "t:0: no delivery opportunities"},
      {"word", "1\n2\nabc\n", "t:3: 'abc' is not a whole number"},
      {"negative", "1\n-2\n", "t:2: '-2' is not a whole number"},
      {"fraction", "1\n2.5\n", "t:2: '2.5' is not a whole number"},
      {"going back", "5\n7\n6\n", "t:3: time 6 ms is earlier than the line before (7 ms)"},
      {"blank line", "1\n\n2\n", "t:2: empty line"},
      {"zero period", "0\n0\n", "t:2: the last time must be at least 1 ms"},
      {"huge", "99999999999999999999\n", "t:1: time 99999999999999999999 ms is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trace t;
    std::string error;
    EXPECT_FALSE(parseTrace(c.text, "t", kEmulatorTraceRules, &t, &error));
    // The expected text has to start the message; what follows it is free.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(Trace, MissingFileNamesIt) {
  Trace t;
  std::string error;
  EXPECT_FALSE(loadTrace("/nonexistent/x.up", kEmulatorTraceRules, &t, &error));
  EXPECT_EQ(error, "/nonexistent/x.up:0: cannot open the file");
}

TEST(Trace, RepeatsWithThePeriodOfItsLastLine) {
  Trace t;
  std::string error;
  // Opportunities at 0, 0, 3 and 4 ms, period 4 ms; CRLF and trailing blanks are accepted.
  ASSERT_TRUE(parseTrace("0\r\n0\n3 \n4\n", "t", kEmulatorTraceRules, &t, &error)) << error;
  EXPECT_EQ(t.period_ms, 4);
  const int64_t ms = 1000000;
  // Index g is period g / 4 plus entry g % 4: g = 6 gives 4 + 3 = 7 ms. Indices 3, 4 and 5 share 4
  // ms, where the end of one period meets the two zeros of the next.
  const std::vector<int64_t> expected = {0, 0, 3 * ms, 4 * ms, 4 * ms, 4 * ms, 7 * ms, 8 * ms};
  for (size_t g = 0; g < expected.size(); ++g)
    EXPECT_EQ(t.opportunityTime(static_cast<int64_t>(g), ms), expected[g]) << "g=" << g;
  // Four 1500-byte opportunities every 4 ms are 12 Mbit/s.
  EXPECT_DOUBLE_EQ(t.meanRateBps(), 12e6);
}

TEST(Trace, SingleOneIsTwelveMegabits) {
  Trace t;
  std::string error;
  ASSERT_TRUE(parseTrace("1\n", "t", kEmulatorTraceRules, &t, &error));
  EXPECT_DOUBLE_EQ(t.meanRateBps(), 12e6);
  // The only entry lies at 1 ms, so index 9 comes nine periods later, at 10 ms.
  EXPECT_EQ(t.opportunityTime(9, 1000000), 10 * 1000000);
}

// The rules of a trace file written out plainly, line by line, to check the parser against:
// the verdict and, for a bad trace, the line it names.
struct Verdict {
  bool ok;
  // Counted from 1; 0 for an accepted text or one without lines.
  int line;
};

Verdict expectedVerdict(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // A newline ends its line without starting another, so a closing newline adds no empty line, and
  // a last line without one still counts.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // Below every possible time, so that a first line of 0 is not taken for a step back.
  int64_t last = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int lineNo = static_cast<int>(i + 1);
    std::string l = lines[i];
    // Only one CR belongs to the line end; a second one is left over and makes the line bad.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    size_t d = 0;
    int64_t v = 0;
    while (d < l.size() && l[d] >= '0' && l[d] <= '9') {
      // v stops growing past 10^12, far above the 24-hour limit, so long numbers stay too large
      // instead of overflowing, while leading zeros do no harm.
      v = v > 1000000000000LL ? v : v * 10 + (l[d] - '0');
      ++d;
    }
    size_t b = d;
    while (b < l.size() && (l[b] == ' ' || l[b] == '\t')) ++b;
    // A good line has at least one digit, then nothing but blanks, and a time of at most 86400000
    // ms that is not below the one before. An empty line fails at d == 0.
    if (d == 0 || b != l.size() || v > 24LL * 3600 * 1000 || v < last) return {false, lineNo};
    last = v;
  }
  if (lines.empty()) return {false, 0};
  if (last <= 0) return {false, static_cast<int>(lines.size())};
  return {true, 0};
}

// Random traces: valid ones with lines bent (blanks, CR, signs, NUL and other bytes, huge
// numbers, steps back). The parser must agree with the plain rules and name file and line.
TEST(Trace, RandomTextsAreJudgedLineByLine) {
  linkmodel::Rng rng(20261222);  // fixed seed: a failure replays
  const std::vector<std::string> bends = {"",
                                          " ",
                                          "\t",
                                          "\r",
                                          "\r\r",
                                          "-",
                                          "+",
                                          "x",
                                          std::string(1, '\0'),
                                          "\x7f",
                                          "\xff",
                                          "0",
                                          "9",
                                          ".5",
                                          "e3",
                                          "99999999999999999999",
                                          "86400001",
                                          "86400000",
                                          "00000000000000000001"};
  for (int iter = 0; iter < 5000; ++iter) {
    std::string text;
    int64_t t = 0;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
      t += rng() % 4 == 0 ? 0 : rng() % 50;
      // Half the running time now and then gives a step back.
      std::string line = std::to_string(rng() % 16 == 0 ? t / 2 : t);
      if (rng() % 3 == 0) {
        const size_t at = rng() % (line.size() + 1);
        line.insert(at, bends[rng() % bends.size()]);
      }
      text += line + (rng() % 8 == 0 ? "\r\n" : "\n");
    }
    // After a CRLF this leaves a bare CR, which still counts as part of the line end.
    if (!text.empty() && rng() % 6 == 0) text.pop_back();  // last line without its end
    SCOPED_TRACE(testing::Message() << "iteration " << iter);
    Trace tr;
    std::string error;
    const bool ok = parseTrace(text, "t", kEmulatorTraceRules, &tr, &error);
    const Verdict want = expectedVerdict(text);
    ASSERT_EQ(ok, want.ok) << error;
    if (ok) {
      ASSERT_GT(tr.period_ms, 0);
      ASSERT_EQ(tr.period_ms, tr.times_ms.back());
      ASSERT_GT(tr.meanRateBps(), 0);
      continue;
    }
    const std::string head = "t:" + std::to_string(want.line) + ": ";
    ASSERT_EQ(error.rfind(head, 0), 0u) << error << testing::PrintToString(text);
    // Some reason must follow the file and line.
    ASSERT_GT(error.size(), head.size());
  }
}

}  // namespace
}  // namespace linkmodel
