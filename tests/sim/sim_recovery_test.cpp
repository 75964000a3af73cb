// The sender's low-delay mode after faults met outside the simulator: receivers restarted one
// soon after the other, and a queue shorter than the delay target behind a link that varies. The
// simulation is deterministic, so each figure is exact for a given controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim_engine.h"
#include "sim_metrics.h"

namespace sim {
namespace {

// The run of an inline scenario with these sender options.
RunData runWith(const std::string& scenario, const std::vector<std::string>& senderOptions) {
  Scenario sc;
  std::string err;
  EXPECT_TRUE(parseScenario(scenario, "inline", sc, err)) << err;
  RunOptions opt;
  opt.senderOptions = senderOptions;
  Simulation s(sc, opt);
  s.run();
  return s.data();
}

// Seconds from `from_s` until the uplink carries at least `share` of its capacity (bytes on the
// wire against capacity_bps) over every `hold_s` that follows; -1 when it never does.
double secondsUntilCarrying(const RunData& d, double from_s, double capacity_bps, double share,
                            double hold_s) {
  const std::vector<uint64_t>& bins = d.departedBytes[0];
  const double bin_s = kBin_us * 1e-6;
  const int hold = static_cast<int>(hold_s / bin_s + 0.5);
  const double least = share * capacity_bps * bin_s * hold / 8;
  for (size_t i = static_cast<size_t>(from_s / bin_s); i + hold <= bins.size(); i++) {
    double carried = 0;
    for (int k = 0; k < hold; k++) carried += static_cast<double>(bins[i + k]);
    if (carried >= least) return static_cast<double>(i) * bin_s - from_s;
  }
  return -1;
}

// Two cameras on a 4 Mbit/s uplink, 40 ms each way, as the live chain of the fault tests. A
// restarted receiver is gone for 3 s: the media that reaches it is lost and it sends no feedback;
// the receiver that comes back starts with new sequence state (the simulated receiver replaces
// its feedback generator after the silence, as the program's does).
std::string restarts(const std::string& lossSteps, bool mediaLost) {
  return "duration 40s\n"
         "link up capacity 4M delay 40ms queue 300ms jitter 5ms\n" +
         (mediaLost ? "link up loss 0@0s " + lossSteps + "\n" : std::string()) +
         "link down delay 40ms jitter 5ms\n"
         "link down loss 0@0s " +
         lossSteps +
         "\n"
         "flow A\ncamera A priority 1.0\ncamera A priority 0.5\n";
}

// After one restart the low-delay mode is back within 3 s; so it must be after a second restart
// while it is still recovering from the first (the window and targets it remembered, and the
// guard that halves them when the queue rises just after resuming, meet a second gap).
TEST(SimRecoveryTest, LowDelayRecoversWithinThreeSecondsOfTheLastRestart) {
  const struct {
    const char* name;
    const char* lossSteps;
    bool mediaLost;
    double lastEnd_s;
  } cases[] = {
      {"one restart", "1@10s 0@13s", true, 13},
      {"two restarts 5 s apart", "1@10s 0@13s 1@15s 0@18s", true, 18},
      {"two restarts 8 s apart", "1@10s 0@13s 1@18s 0@21s", true, 21},
      {"two feedback blackouts 5 s apart", "1@10s 0@13s 1@15s 0@18s", false, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunData d = runWith(restarts(c.lossSteps, c.mediaLost), {"-lowdelay"});
    const double recovery = secondsUntilCarrying(d, c.lastEnd_s, 4e6, 0.85, 2.0);
    EXPECT_GE(recovery, 0.0);
    EXPECT_LE(recovery, 3.0);
  }
}

// One camera behind a 50 ms drop-tail queue (shorter than the 100 ms delay target) on a link of
// 1, 2.5, 0.6 and 1 Mbit/s: the queue overflows before the delay steers the window. Taking those
// losses for the radio's cost 152 of 2992 frames in time against the mode without -randomloss
// (2611 against 2763); telling them apart leaves the two within a hundredth of the frames.
TEST(SimRecoveryTest, RandomLossCostsNoFramesBehindAShortQueue) {
  const std::string sc =
      "duration 100s\n"
      "link up capacity 1.0M@0s 2.5M@40s 0.6M@60s 1.0M@80s delay 50ms queue 50ms\n"
      "link down delay 50ms\n"
      "flow A\ncamera A priority 1.0\n";
  const FrameSummary with = computeSummary(runWith(sc, {"-lowdelay"})).frames;
  const FrameSummary without =
      computeSummary(runWith(sc, {"-lowdelay", "-randomloss", "0"})).frames;
  SCOPED_TRACE("frames in time with -randomloss " + std::to_string(with.inTime) + ", without " +
               std::to_string(without.inTime) + " of " + std::to_string(with.frames));
  EXPECT_GE(with.inTime, without.inTime - with.frames / 100);
}

// Two cameras at the 8192 kbit/s cap on a 20 Mbit/s uplink that drops nothing; the second stops
// for 20 s and comes back with its sequence numbers moved on: by a restart's new first number,
// or by the 16,744 packets it sent while the sender refused them. The numbers must not read as
// losses, as a flight that is never released or as a ring overrun: from a second after the
// comeback both targets stay within a quarter of what they are when the numbers run on.
TEST(SimRecoveryTest, CameraComingBackWithNewNumbersKeepsTheTargets) {
  const auto scenario = [](const std::string& jump) {
    return "duration 50s\n"
           "link up capacity 20M delay 40ms queue 300ms\n"
           "link down delay 40ms\n"
           "flow A maxrate 8192k\n"
           "camera A priority 1.0\n"
           "camera A priority 1.0 pause 20s-40s" +
           (jump.empty() ? std::string() : " seqjump 40s+" + jump) + "\n";
  };
  // The lowest target of each camera over 41 .. 50 s.
  const auto lowestTargets = [](const RunData& d) {
    std::vector<float> lowest(2, 1e9f);
    for (const Sample& s : d.samples) {
      if (s.t_us < 41000000) continue;
      for (size_t i = 0; i < 2; i++) lowest[i] = std::min(lowest[i], s.streams[i].target_bps);
    }
    return lowest;
  };
  for (const char* options : {"", "-lowdelay"}) {
    const std::vector<std::string> senderOptions =
        *options ? std::vector<std::string>{options} : std::vector<std::string>{};
    const std::vector<float> steady = lowestTargets(runWith(scenario(""), senderOptions));
    // Ahead within the receiver's wrap window and longer than the sender's ring; the refused
    // packets; a new first number far ahead; one 5,536 behind.
    for (const char* jump : {"3000", "16744", "30000", "60000"}) {
      SCOPED_TRACE(std::string(*options ? options : "default") + ", numbers on by " + jump);
      const RunData d = runWith(scenario(jump), senderOptions);
      const std::vector<float> lowest = lowestTargets(d);
      for (size_t i = 0; i < 2; i++) EXPECT_GE(lowest[i], 0.75f * steady[i]) << "camera " << i + 1;
      for (const Sample& s : d.samples) {
        if (s.t_us < 40000000) continue;
        EXPECT_GT(s.flows[0].cwnd, 50000) << "at " << s.t_us * 1e-6 << " s";
      }
    }
  }
}

}  // namespace
}  // namespace sim
