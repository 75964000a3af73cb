// When the receiver's periodic thread sends feedback.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "BrensoRx.h"
#include "receiver/feedback_decision.h"

namespace {

constexpr uint64_t kReportT = 10000000;  // the stream was last reported here
constexpr uint64_t kInterval = 28000;    // the interval at 1 Mbit/s

struct DueCase {
  const char* name;
  bool anyStream;           // a stream exists and was reported at kReportT, highest 100
  int advance;              // packets 101 .. 100 + advance arrive after that report
  uint64_t sinceReport_us;  // now - kReportT
  bool want;
};

TEST(FeedbackDue, Decision) {
  const std::vector<DueCase> cases = {
      {"no stream at all", false, 0, 1000000, false},
      {"no news, interval long over", true, 0, 1000000, false},
      {"news, interval not over", true, 1, 1000, false},
      {"news, exactly the interval", true, 1, kInterval, false},
      {"news, interval exceeded by 1 us", true, 1, kInterval + 1, true},
      {"advance 16, interval not over", true, 16, 1000, false},
      {"advance 17 reports early", true, 17, 1000, true},
      {"advance 17 with no time passed", true, 17, 0, true},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoRx rx(10);
    if (c.anyStream) {
      rx.receive(kReportT - 1000, 1, 1200, 100, false);
      uint32_t ssrc, ts;
      uint16_t hi, ce;
      uint64_t vec;
      ASSERT_TRUE(rx.getFeedback(kReportT, ssrc, ts, hi, vec, ce));
      for (int i = 1; i <= c.advance; ++i) {
        rx.receive(kReportT + 1, 1, 1200, static_cast<uint16_t>(100 + i), false);
      }
    }
    EXPECT_EQ(isFeedbackDue(rx, kReportT + c.sinceReport_us, kInterval), c.want);
  }
}

TEST(FeedbackDue, FirstPacketOfAFreshGeneratorIsReportedAtOnce) {
  // lastFeedbackT 0: any real time exceeds any interval.
  BrensoRx rx(10);
  rx.receive(1766000000000000, 1, 1200, 5, false);
  EXPECT_TRUE(isFeedbackDue(rx, 1766000000000500, 100000));
}

TEST(FeedbackDue, ElapsedTimeIsUnsigned) {
  // A clock step back makes now - lastFeedbackT wrap to a huge value: due.
  BrensoRx rx(10);
  rx.receive(kReportT, 1, 1200, 1, false);
  uint32_t ssrc, ts;
  uint16_t hi, ce;
  uint64_t vec;
  ASSERT_TRUE(rx.getFeedback(kReportT, ssrc, ts, hi, vec, ce));
  rx.receive(kReportT, 1, 1200, 2, false);
  EXPECT_TRUE(isFeedbackDue(rx, kReportT - 1, kInterval));
}

}  // namespace
