/*
 * Checks that malformed traces are refused with the right line number, and that accepted ones
 * repeat with the expected times and mean rate.
 */
#include "trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace linkemu {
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
    EXPECT_FALSE(parseTrace(c.text, "t", &t, &error));
    // Compares the start of the message only, so longer explanations after it do not matter.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(Trace, MissingFileNamesIt) {
  Trace t;
  std::string error;
  EXPECT_FALSE(loadTrace("/nonexistent/x.up", &t, &error));
  EXPECT_EQ(error, "/nonexistent/x.up:0: cannot open the file");
}

TEST(Trace, RepeatsWithThePeriodOfItsLastLine) {
  Trace t;
  std::string error;
  // Opportunities at 0, 0, 3 and 4 ms, period 4 ms; CRLF and trailing blanks are accepted.
  ASSERT_TRUE(parseTrace("0\r\n0\n3 \n4\n", "t", &t, &error)) << error;
  EXPECT_EQ(t.period_ms, 4);
  const int64_t ms = 1000000;
  // Opportunities 3, 4 and 5 all fall on 4 ms: the last entry of the first period meets the two
  // entries at 0 of the second.
  const std::vector<int64_t> expected = {0, 0, 3 * ms, 4 * ms, 4 * ms, 4 * ms, 7 * ms, 8 * ms};
  for (size_t g = 0; g < expected.size(); ++g)
    EXPECT_EQ(t.opportunityTimeNs(static_cast<int64_t>(g)), expected[g]) << "g=" << g;
  // Four 1500-byte opportunities every 4 ms are 12 Mbit/s.
  EXPECT_DOUBLE_EQ(t.meanRateBps(), 12e6);
}

TEST(Trace, SingleOneIsTwelveMegabits) {
  Trace t;
  std::string error;
  ASSERT_TRUE(parseTrace("1\n", "t", &t, &error));
  EXPECT_DOUBLE_EQ(t.meanRateBps(), 12e6);
  // With one entry and a period of 1 ms, opportunity 9 comes after nine periods: 9 * 1 + 1 = 10
  // ms.
  EXPECT_EQ(t.opportunityTimeNs(9), 10 * 1000000);
}

}  // namespace
}  // namespace linkemu
