// Whole runs of the simulator on short scenarios: the real controller must use
// the link, keep the queue short, follow capacity changes and share by
// priority. The simulation is deterministic, so the figures are exact for a
// given controller; the bounds leave room for tuning, not for chance.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_engine.h"
#include "sim_metrics.h"

namespace sim {
namespace {

Scenario parse(const std::string& text) {
  Scenario sc;
  std::string err;
  EXPECT_TRUE(parseScenario(text, "inline", sc, err)) << err;
  return sc;
}

struct SimResult {
  RunData data;
  Summary summary;
};

SimResult run(const Scenario& sc, RunOptions opt = RunOptions()) {
  Simulation s(sc, opt);
  s.run();
  SimResult r{s.data(), {}};
  r.summary = computeSummary(r.data);
  return r;
}

// Mean of a per-interval series over [from, to) seconds.
template <class F>
double meanOver(const RunData& d, double from, double to, F value) {
  double sum = 0;
  int n = 0;
  for (const IntervalRow& r : computeIntervals(d, kBin_us)) {
    if (r.t_s > from && r.t_s <= to) {
      sum += value(r);
      ++n;
    }
  }
  return n ? sum / n : 0;
}

const char* kConstant2M =
    "duration 40s\n"
    "link up capacity 2M delay 50ms queue 300ms\n"
    "flow A\ncamera A\n";

TEST(SimRunTest, ConstantLinkIsUsedWithShortQueues) {
  SimResult r = run(parse(kConstant2M));
  // The camera's steps around 2 Mbit/s are 1536 and 2048 kbit/s: the
  // controller settles on one of them or alternates, using most of the link.
  EXPECT_GT(r.summary.utilisation, 0.85);
  EXPECT_LE(r.summary.utilisation, 1.0);
  // The controller aims at 100 ms of queueing; the drop-tail limit is 300 ms.
  // The 2048 kbit/s step is a little more than the link carries, so a standing
  // queue above the target remains (150-180 ms for other seeds).
  EXPECT_LT(r.summary.qdelay_p95_ms, 200);
  EXPECT_LT(r.summary.loss, 0.01);
  EXPECT_GT(r.summary.streams[0].goodput_kbps, 1300);
}

TEST(SimRunTest, TargetFallsAfterACapacityStepDown) {
  // The step comes 10 s in, before the controller may first re-learn its base
  // delay (20 s after start): a re-learn during the queue that a step down
  // leaves behind would take that queue for the base and keep it standing,
  // which the evaluation shows separately.
  SimResult r =
      run(parse("duration 30s\n"
                "link up capacity 3M@0s 1M@10s delay 50ms queue 300ms\n"
                "flow A\ncamera A\n"));
  double before =
      meanOver(r.data, 5, 10, [](const IntervalRow& x) { return x.streams[0].target_kbps; });
  double after =
      meanOver(r.data, 20, 30, [](const IntervalRow& x) { return x.streams[0].target_kbps; });
  double camera =
      meanOver(r.data, 20, 30, [](const IntervalRow& x) { return x.streams[0].camera_kbps; });
  EXPECT_GT(before, 2000);
  EXPECT_LT(after, 1100);
  EXPECT_LE(camera, 1024);
  // The queue drains again: the last 10 s stay near the 100 ms delay target
  // (the 1024 kbit/s step is slightly more than the link carries).
  double q = meanOver(r.data, 20, 30, [](const IntervalRow& x) { return x.qdelay_p95_ms; });
  EXPECT_LT(q, 150);
}

TEST(SimRunTest, TwoStreamsShareByPriority) {
  SimResult r =
      run(parse("duration 40s\n"
                "link up capacity 3M delay 50ms queue 300ms\n"
                "flow A\ncamera A priority 1.0\ncamera A priority 0.5\n"));
  ASSERT_EQ(r.summary.streams.size(), 2u);
  // Priorities 1.0 and 0.5 entitle the first stream to two thirds: 2 and
  // 1 Mbit/s, both camera steps. (Between steps the cameras alternate and the
  // split moves with every detail of the run, so 3 Mbit/s keeps it a clean test.)
  EXPECT_NEAR(r.summary.streams[0].share, 2.0 / 3, 0.04);
  EXPECT_GT(r.summary.fairness, 0.9);
}

TEST(SimRunTest, RecoversAfterAnOutage) {
  SimResult r =
      run(parse("duration 40s\n"
                "link up capacity 3M@0s 0@15s 3M@17s delay 40ms queue 300ms\n"
                "flow A\ncamera A\n"));
  auto goodput = [](const IntervalRow& x) { return x.streams[0].goodput_kbps; };
  double before = meanOver(r.data, 10, 15, goodput);
  double during = meanOver(r.data, 15.4, 17, goodput);
  double after = meanOver(r.data, 30, 40, goodput);
  EXPECT_GT(before, 1500);
  EXPECT_LT(during, 100);  // only what was already on the wire
  EXPECT_GT(after, 0.7 * before);
  double q = meanOver(r.data, 30, 40, [](const IntervalRow& x) { return x.qdelay_p95_ms; });
  EXPECT_LT(q, 200);
}

TEST(SimRunTest, NoLossOnAnUnconstrainedLink) {
  SimResult r =
      run(parse("duration 30s\n"
                "link up delay 20ms\n"
                "flow A\ncamera A\ncamera A priority 0.5\n"));
  EXPECT_EQ(r.summary.loss, 0);
  EXPECT_LT(r.summary.qdelay_max_ms, 1);
  for (const MediaRecord& m : r.data.media) ASSERT_NE(m.fate, MediaRecord::kQueueDrop) << m.seqNr;
  // With nothing holding it back the target climbs to the camera's top step.
  EXPECT_GT(meanOver(r.data, 20, 30, [](const IntervalRow& x) { return x.streams[0].camera_kbps; }),
            4000);
}

TEST(SimRunTest, OpenWindowBaselineKeepsTheWindowOpen) {
  RunOptions opt;
  opt.openWindow = true;
  opt.fixedRate = true;
  SimResult r = run(parse(kConstant2M), opt);
  for (const Sample& s : r.data.samples) ASSERT_EQ(s.flows[0].cwnd, 10000000);
  for (const IntervalRow& x : computeIntervals(r.data, 1000000))
    ASSERT_TRUE(x.t_s < 1.5 || x.streams[0].camera_kbps == 1024) << x.t_s;
}

bool samePackets(const RunData& a, const RunData& b) {
  if (a.media.size() != b.media.size()) return false;
  for (size_t i = 0; i < a.media.size(); ++i) {
    const MediaRecord &x = a.media[i], &y = b.media[i];
    if (x.send_us != y.send_us || x.arrive_us != y.arrive_us || x.fate != y.fate ||
        x.seqNr != y.seqNr || x.size != y.size)
      return false;
  }
  return true;
}

// Skipping the idle polls must not change a single packet, also with several
// senders, losses, jitter and a trace-free outage.
TEST(SimRunTest, SkippingIdlePollsChangesNothing) {
  Scenario sc = parse(
      "duration 15s\n"
      "link up capacity 2M@0s 0@6s 1M@7s delay 30ms queue 200ms loss 0.01 jitter 3ms\n"
      "link down loss 0.01\n"
      "flow A\ncamera A\ncamera A priority 0.3\n"
      "flow B start 2s\ncamera B\n");
  RunOptions exact;
  exact.exactPolling = true;
  SimResult fast = run(sc), slow = run(sc, exact);
  EXPECT_TRUE(samePackets(fast.data, slow.data));
  EXPECT_EQ(fast.data.flows[0].log, slow.data.flows[0].log);
}

TEST(SimRunTest, RunsRepeatExactlyAndSeedsMatter) {
  Scenario sc = parse(
      "duration 10s\n"
      "link up capacity 2M delay 30ms queue 200ms loss 0.02\n"
      "flow A\ncamera A\n");
  SimResult a = run(sc), b = run(sc);
  EXPECT_TRUE(samePackets(a.data, b.data));
  sc.seed = 2;
  SimResult c = run(sc);
  EXPECT_FALSE(samePackets(a.data, c.data));
}

TEST(SimRunTest, FeedbackTravelsTheReturnPath) {
  SimResult r =
      run(parse("duration 10s\n"
                "link up capacity 2M delay 50ms queue 300ms\n"
                "link down delay 50ms loss 0.1\n"
                "flow A\ncamera A\n"));
  const FlowInfo& f = r.data.flows[0];
  ASSERT_GT(f.feedbackSent, 100u);
  EXPECT_NEAR(static_cast<double>(f.feedbackLost) / f.feedbackSent, 0.1, 0.03);
  // 60 bytes per report at about 2 % of the received rate.
  EXPECT_GT(r.summary.feedbackOverhead, 0.005);
  EXPECT_LT(r.summary.feedbackOverhead, 0.05);
  // The controller measures the path: 100 ms round trip plus queueing.
  EXPECT_GT(r.data.samples.back().flows[0].sRtt, 0.09f);
}

// Sender options at their default values change nothing: the default decisions stay exact.
TEST(SimRunTest, SenderOptionsAtTheirDefaultsChangeNothing) {
  Scenario sc = parse(
      "duration 15s\n"
      "link up capacity 3M@0s 1M@8s delay 40ms queue 300ms\n"
      "flow A\ncamera A priority 1.0\ncamera A priority 0.5\n");
  SimResult base = run(sc);
  const std::vector<std::vector<std::string>> same = {
      {"-queueage", "0.5"},
      {"-rateinterval", "0.2"},
      {"-framedeadline", "0", "-dropuntilkey", "1", "-keyrequest", "1"},
      {"-stepcap", "0", "-norefresh", "0", "-minwindow", "0", "-resume", "0", "-randomloss", "0"},
      {"-stepround", "0.2", "-stepmix", "0", "-startqueue", "0"},
      {"-framedeadline", "0", "-gaterate", "1"},
      {"-queuedrain", "0", "-firststart", "0"},
  };
  for (const auto& words : same) {
    SCOPED_TRACE(words[0]);
    RunOptions opt;
    opt.senderOptions = words;
    EXPECT_TRUE(samePackets(base.data, run(sc, opt).data));
  }
}

// On a 2 Mbit/s link one camera's steps are 1536 and 2048 kbit/s. The specified rounding
// runs it at 2048, a little above the link: a standing queue, and the sender discards its
// queue again and again. Never above the target (-stepcap) leaves a seventh of the link unused;
// alternating between the two steps (-stepmix) uses it as fully without the standing queue.
TEST(SimRunTest, StepMixUsesTheLinkWithoutAStandingQueue) {
  const Scenario sc = parse(kConstant2M);
  const SimResult base = run(sc);
  RunOptions mixOpt, capOpt;
  mixOpt.senderOptions = {"-stepmix", "0.05"};
  capOpt.senderOptions = {"-stepcap", "1"};
  const SimResult mix = run(sc, mixOpt), cap = run(sc, capOpt);
  EXPECT_GT(base.summary.qdelay_p95_ms, 150);
  EXPECT_LT(mix.summary.qdelay_p95_ms, 120);
  EXPECT_GT(mix.summary.utilisation, base.summary.utilisation - 0.02);
  EXPECT_GT(mix.summary.utilisation, cap.summary.utilisation + 0.08);
  EXPECT_LT(mix.summary.discard, base.summary.discard / 4);
}

// On a short round trip the window grows in fast start faster than the queue-delay trend ends
// it: the start-up queue reaches far past the delay target. -startqueue ends it at that delay.
TEST(SimRunTest, StartQueueEndsFastStartBeforeTheQueueGrows) {
  const Scenario sc = parse(
      "duration 8s\n"
      "link up capacity 3M delay 20ms queue 300ms\nlink down delay 20ms\n"
      "flow A\ncamera A priority 1.0\ncamera A priority 0.5\n");
  RunOptions opt;
  opt.senderOptions = {"-startqueue", "0.05"};
  const SimResult base = run(sc), limited = run(sc, opt);
  EXPECT_GT(base.summary.qdelay_p95_ms, 140);
  EXPECT_LT(limited.summary.qdelay_p95_ms, 110);
  EXPECT_GT(limited.summary.utilisation, base.summary.utilisation - 0.05);
}

// Two cameras on 3 Mbit/s, 20 ms one way, the low-delay sender without the two start-up and
// backlog levers: the first fast start overshoots to a bottleneck queue of about 290 ms, and the
// backlog it leaves in the sender stays while the cameras run at their targets (frame delay p95
// 243 ms). -firststart 0.05 ends that fast start at 50 ms of queue delay (queueing delay p95
// 185 -> 100 ms); -queuedrain 0.2 runs the cameras below their targets while a backlog waits;
// both (as in -lowdelay): frame delay p95 143 ms, 94.2 -> 98.1 % of the frames in time at the
// same utilisation (simulated time, so the figures are exact).
TEST(SimRunTest, FirstStartAndQueueDrainShortenTheStartUpAndTheBacklog) {
  const Scenario sc = parse(
      "duration 20s\nseed 1\n"
      "link up capacity 3M delay 20ms queue 300ms\nlink down delay 20ms\n"
      "flow A\ncamera A priority 1.0\ncamera A priority 0.5\n");
  RunOptions without, first, both;
  without.senderOptions = {"-lowdelay", "-queuedrain", "0", "-firststart", "0"};
  first.senderOptions = {"-lowdelay", "-queuedrain", "0"};
  both.senderOptions = {"-lowdelay"};
  const auto a = run(sc, without).summary, b = run(sc, first).summary, c = run(sc, both).summary;
  EXPECT_GT(a.qdelay_p95_ms, 150);
  EXPECT_LT(b.qdelay_p95_ms, 110);
  EXPECT_GT(a.frames.delay_p95_ms, 230);
  EXPECT_LT(c.frames.delay_p95_ms, 160);
  EXPECT_GT(c.frames.inTime, a.frames.inTime + a.frames.frames * 3 / 100);
  EXPECT_GT(c.utilisation, a.utilisation - 0.02);
}

// After a capacity step down the frame gate sends only frames that can still arrive in time:
// more frames in time at a frame delay near the deadline, and with a key frame asked for after
// each drop most frames stay decodable.
TEST(SimRunTest, FrameGateKeepsFramesInTimeAfterAStepDown) {
  Scenario sc = parse(
      "duration 30s\n"
      "link up capacity 3M@0s 1M@10s delay 50ms queue 300ms\n"
      "flow A\ncamera A\n");
  SimResult base = run(sc);
  RunOptions opt;
  opt.senderOptions = {"-framedeadline", "0.3", "-dropuntilkey", "1", "-keyrequest", "1"};
  SimResult gated = run(sc, opt);
  const FrameSummary &b = base.summary.frames, &g = gated.summary.frames;
  ASSERT_EQ(g.frames, b.frames);
  EXPECT_GT(g.inTime, b.inTime + b.frames / 10);
  EXPECT_LT(g.delay_p95_ms, 310);
  EXPECT_GT(b.delay_p95_ms, 400);
  EXPECT_GT(g.decodable, g.frames * 7 / 10);
}

// Seconds from `end` until the link carries at least 80 % of its capacity with a queueing delay
// p95 under 150 ms, held for a whole second (five intervals); -1 if that never happens.
double recoveryTime(const RunData& d, double end) {
  const std::vector<IntervalRow> rows = computeIntervals(d, kBin_us);
  int held = 0;
  for (const IntervalRow& r : rows) {
    if (r.t_s <= end) continue;
    const bool good = r.link_kbps >= 0.8 * r.capacity_kbps && r.qdelay_p95_ms < 150;
    held = good ? held + 1 : 0;
    // (At once: the sum of the 0.2 s intervals may fall a rounding error short of end.)
    if (held == 5) return std::max(0.0, r.t_s - 1.0 - end);
  }
  return -1;
}

// After an outage of the media path or of the feedback path alone, the low-delay sender climbs
// from the cameras' lowest steps for seconds; with -resume it is back near capacity within
// 3 s of the fault's end, at least 2 s sooner (simulated time, so the figures are exact).
TEST(SimRunTest, ResumeRecoversWithinThreeSecondsOfAFault) {
  struct Case {
    const char* name;
    const char* links;
    double end;  // s, the fault's end
  };
  const Case cases[] = {
      {"outage 2 s",
       "link up capacity 3M@0s 0@20s 3M@22s delay 40ms queue 300ms jitter 5ms\n"
       "link down delay 40ms jitter 5ms\n",
       22},
      {"feedback blackout 5 s",
       "link up capacity 3M delay 40ms queue 300ms jitter 5ms\n"
       "link down capacity 10M@0s 0@20s 10M@25s delay 40ms "
       "queue 300ms jitter 5ms\n",
       25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scenario sc = parse(std::string("duration 40s\nseed 1\n") + c.links +
                              "flow A\ncamera A priority 1.0\ncamera A priority 0.5\n");
    RunOptions lowDelay;
    lowDelay.senderOptions = {"-lowdelay", "-resume", "0"};
    RunOptions resume;
    resume.senderOptions = {"-lowdelay"};  // which resumes
    const double without = recoveryTime(run(sc, lowDelay).data, c.end);
    const double with = recoveryTime(run(sc, resume).data, c.end);
    // Without it: 9 s after the outage, 3 s after the blackout (with -resume 1 s and 0.6 s).
    EXPECT_TRUE(without < 0 || without >= with + 2) << without << " with " << with;
    EXPECT_GE(with, 0);
    EXPECT_LE(with, 3) << with;
  }
}

// After 10 s of 10 % random loss the loss events have cut the low-delay sender to the cameras'
// lowest steps, from which it climbs for about 10 s; with -randomloss (part of -lowdelay) the
// loss on the short queue cuts nothing and the link is in use when the spell ends. Loss from a
// bottleneck queue that overflows still cuts: behind a deep queue the run does not change at all,
// behind a queue too short to show a delay it loses a little more (5.5 % instead of 3.8 % of the
// packets; simulated time, so the figures are exact).
TEST(SimRunTest, RandomLossSettingRecoversFromASpellOfLossAndCutsForCongestion) {
  const std::string cameras = "flow A\ncamera A priority 1.0\ncamera A priority 0.5\n";
  RunOptions without;
  without.senderOptions = {"-lowdelay", "-randomloss", "0"};
  RunOptions with;
  with.senderOptions = {"-lowdelay"};  // which takes random loss for what it is
  {
    SCOPED_TRACE("10 % loss for 10 s");
    const Scenario sc = parse(
        "duration 40s\nseed 1\n"
        "link up capacity 3M delay 40ms queue 300ms jitter 5ms loss 0@0s 0.1@20s 0@30s\n"
        "link down delay 40ms jitter 5ms\n" +
        cameras);
    const double before = recoveryTime(run(sc, without).data, 30);
    const double after = recoveryTime(run(sc, with).data, 30);
    EXPECT_TRUE(before < 0 || before > 5) << before;
    EXPECT_GE(after, 0);
    // 3.2 s: the camera runs below its target while its queue in the sender drains
    // (-queuedrain, part of -lowdelay), which slows the climb a little.
    EXPECT_LE(after, 3.5) << after;
  }
  for (const char* queue : {"300ms", "30ms"}) {
    SCOPED_TRACE(std::string("step down to 1 Mbit/s behind a queue of ") + queue);
    const Scenario sc = parse(std::string("duration 40s\nseed 1\nlink up capacity 3M@0s 1M@20s "
                                          "delay 40ms jitter 5ms queue ") +
                              queue + "\nlink down delay 40ms jitter 5ms\n" + cameras);
    const SimResult a = run(sc, without), b = run(sc, with);
    if (std::string(queue) == "300ms") {
      EXPECT_TRUE(samePackets(a.data, b.data));
    } else {
      EXPECT_GT(a.summary.loss, 0.02);  // the overflow is real
      // With the camera alternating around its target, a queue this short loses a little more
      // (3.0 -> 5.6 % of packets); taking the whole overflow for random loss lost 8.5 %.
      EXPECT_LT(b.summary.loss, a.summary.loss + 0.03);
      EXPECT_GT(b.summary.frames.inTime, a.summary.frames.inTime * 93 / 100);
    }
  }
}

// A feedback gap that the sender's own silence caused (a camera paused) is no fault of the path:
// -resume (part of -lowdelay) changes nothing there, and the other flows keep what they took
// meanwhile.
TEST(SimRunTest, ResumeLeavesAMediaPauseAlone) {
  const Scenario sc = parse(
      "duration 30s\nseed 1\n"
      "link up capacity 3.5M delay 50ms queue 300ms\nlink down delay 50ms\n"
      "flow A\ncamera A\nflow B\ncamera B pause 10s-20s\n");
  RunOptions without;
  without.senderOptions = {"-lowdelay", "-resume", "0"};
  RunOptions resume;
  resume.senderOptions = {"-lowdelay"};  // which resumes
  EXPECT_TRUE(samePackets(run(sc, without).data, run(sc, resume).data));
}

}  // namespace
}  // namespace sim
