// When the receiver's feedback thread makes its next pass: the due time agrees with the decision
// of a pass, and the passes stay on the grid of a thread that polls every 500 us.

#include <gtest/gtest.h>

#include <cstdint>

#include "BrensoRx.h"
#include "receiver/feedback_decision.h"
#include "receiver/feedback_wake.h"
#include "receiver/timing.h"

namespace {

constexpr uint64_t kReportT = 10000000;  // the stream was last reported here
constexpr uint64_t kInterval = 28000;
constexpr uint64_t kNever = UINT64_MAX;

// A generator whose one stream was reported at kReportT, then received `advance` more packets.
void prepare(BrensoRx& rx, int advance) {
  rx.receive(kReportT - 1000, 1, 1200, 100, false);
  uint32_t ssrc, ts;
  uint16_t hi, ce;
  uint64_t vec;
  ASSERT_TRUE(rx.getFeedback(kReportT, ssrc, ts, hi, vec, ce));
  for (int i = 1; i <= advance; ++i) rx.receive(kReportT + 1, 1, 1200, uint16_t(100 + i), false);
}

TEST(FeedbackWake, DueTimeIsWhereThePassDecisionTurns) {
  struct Case {
    const char* name;
    int advance;
    uint64_t since;  // now - kReportT
    uint64_t want;   // due time, relative to kReportT (kNever: no news)
  } cases[] = {
      {"no news", 0, 1000, kNever},
      {"news, interval running", 1, 1000, kInterval + 1},
      {"news, exactly the interval", 1, kInterval, kInterval + 1},
      {"news, interval over", 1, kInterval + 5, kInterval + 5},
      {"early report", 17, 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrensoRx rx(10);
    prepare(rx, c.advance);
    const uint64_t now = kReportT + c.since;
    const uint64_t due = feedbackDueTime(rx, now, kInterval);
    EXPECT_EQ(due, c.want == kNever ? kNever : kReportT + c.want);
    if (due == kNever) {
      EXPECT_FALSE(isFeedbackDue(rx, now + 10000000, kInterval));
      continue;
    }
    if (due > now) {
      EXPECT_FALSE(isFeedbackDue(rx, due - 1, kInterval));
    }
    EXPECT_TRUE(isFeedbackDue(rx, due, kInterval));
  }
}

TEST(FeedbackWake, PassesStayOnTheGrid) {
  BrensoRx rx(10);
  prepare(rx, 1);
  FeedbackSchedule s;
  // A pass at kReportT + 100: the poller looks again at +600, +1100, ...; feedback is due at
  // kReportT + kInterval + 1, so the first pass after it is the one that sends.
  planFeedbackPass(s, rx, kReportT + 100, kInterval);
  EXPECT_EQ(s.gridBase_us, kReportT + 600);
  EXPECT_EQ(s.feedbackPass_us, kReportT + 28100);
  // Keep-alive: more than 0.5 s after the last datagram, on the grid.
  EXPECT_EQ(keepAlivePass(s, kReportT), kReportT + 500100);
  // Packets that change nothing about the due time leave the plan alone and wake nobody.
  rx.receive(kReportT + 200, 1, 1200, 102, false);
  EXPECT_FALSE(bringFeedbackPassForward(s, rx, kReportT + 200));
  EXPECT_EQ(s.feedbackPass_us, kReportT + 28100);
  // An advance of 17 asks for an early report: the next pass of the grid.
  for (int i = 3; i <= 17; ++i) rx.receive(kReportT + 700, 1, 1200, uint16_t(100 + i), false);
  EXPECT_TRUE(bringFeedbackPassForward(s, rx, kReportT + 700));
  EXPECT_EQ(s.feedbackPass_us, kReportT + 1100);
  EXPECT_FALSE(bringFeedbackPassForward(s, rx, kReportT + 800));  // already planned
}

TEST(FeedbackWake, NoNewsPlansNoFeedbackPass) {
  BrensoRx rx(10);
  prepare(rx, 0);
  FeedbackSchedule s;
  planFeedbackPass(s, rx, kReportT + 100, kInterval);
  EXPECT_EQ(s.feedbackPass_us, kNever);
  // The first packet of a fresh generator (last feedback at 0) is due at once.
  BrensoRx fresh(10);
  fresh.receive(kReportT + 250, 1, 1200, 7, false);
  EXPECT_TRUE(bringFeedbackPassForward(s, fresh, kReportT + 250));
  EXPECT_EQ(s.feedbackPass_us, kReportT + 600);
}

}  // namespace
