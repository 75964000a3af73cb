// Every lever of the sender's lever table, alone, on a scenario where it acts: its run must differ
// from the run without it in a figure that the lever moves (in the direction it is for, where
// that is clear). A lever whose value no longer reaches the code that acts on it (a setting not
// copied, a field read in the wrong place) leaves the run as it was, and its case fails. The
// simulation is deterministic, so each figure is exact for a given controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender/levers.h"
#include "sim_engine.h"
#include "sim_metrics.h"

namespace sim {
namespace {

enum class Direction { kHigher, kLower };

struct Figure {
  const char* name;
  double (*of)(const Summary& s);
};

const Figure kFramesInTime = {
    "frames in time", [](const Summary& s) { return static_cast<double>(s.frames.inTime); }};
const Figure kDecodable = {
    "decodable frames", [](const Summary& s) { return static_cast<double>(s.frames.decodable); }};
const Figure kFrameDelayP95 = {"frame delay p95",
                               [](const Summary& s) { return s.frames.delay_p95_ms; }};
const Figure kQueueDelayP50 = {"queueing delay p50",
                               [](const Summary& s) { return s.qdelay_p50_ms; }};
const Figure kQueueDelayP95 = {"queueing delay p95",
                               [](const Summary& s) { return s.qdelay_p95_ms; }};
const Figure kUtilisation = {"utilisation", [](const Summary& s) { return s.utilisation; }};
const Figure kDiscard = {"discarded packets", [](const Summary& s) { return s.discard; }};
const Figure kCommands = {"camera commands",
                          [](const Summary& s) { return static_cast<double>(s.commands); }};

// Two cameras on 3 Mbit/s, 20 ms one way: the first fast start overshoots far past the delay
// target before the queue-delay trend ends it.
const char* const kShortRoundTrip =
    "inline:duration 8s\n"
    "link up capacity 3M delay 20ms queue 300ms\nlink down delay 20ms\n"
    "flow A\ncamera A priority 1.0\ncamera A priority 0.5\n";

// Six cameras whose lowest steps need 1.54 Mbit/s on a 1.2 Mbit/s link with dips to 0.6 Mbit/s
// and a 1 s bottleneck queue: shared out, no camera's frames arrive in time.
const char* const kWeakLinkSixCameras =
    "inline:duration 40s\n"
    "link up capacity 1.2M@0s 0.8M@20s 1.2M@30s 0.6M@50s delay 40ms queue 1000ms\n"
    "link down delay 40ms\nflow A\n"
    "camera A priority 1.0\ncamera A priority 1.0\ncamera A priority 0.8\n"
    "camera A priority 0.6\ncamera A priority 0.4\ncamera A priority 0.2\n";

struct LeverCase {
  const char* word;
  const char* value;
  const char* scenario;  // a file of bench/scenarios, or "inline:" and the scenario's text
  Figure figure;
  Direction direction;
  // Options of both runs that the lever needs to act at all (the frame gate's levers act on the
  // frames that -framedeadline drops).
  std::vector<std::string> base;
};

const std::vector<std::string> kFrameGate = {"-framedeadline", "0.3"};

const LeverCase kCases[] = {
    {"-queueage", "0.2", "rfc8867_5_1_variable_capacity", kFrameDelayP95, Direction::kLower, {}},
    {"-framedeadline",
     "0.3",
     "rfc8867_5_1_variable_capacity",
     kFramesInTime,
     Direction::kHigher,
     {}},
    // Every frame after a drop goes too, up to the next key frame.
    {"-dropuntilkey", "1", "rfc8867_5_1_variable_capacity", kDiscard, Direction::kHigher,
     kFrameGate},
    {"-keyrequest", "1", "rfc8867_5_1_variable_capacity", kDecodable, Direction::kHigher,
     kFrameGate},
    // Never above the target: no standing queue from a step above what the link carries.
    {"-stepcap", "1", "rfc8867_5_1_variable_capacity", kQueueDelayP95, Direction::kLower, {}},
    {"-rateinterval", "0.05", "rfc8867_5_1_variable_capacity", kCommands, Direction::kHigher, {}},
    // A base-delay refresh inside the sender's own standing queue takes that queue for the base.
    {"-norefresh", "1", "rfc8867_5_1_variable_capacity", kQueueDelayP95, Direction::kLower, {}},
    {"-minwindow", "1", "rfc8867_5_1_variable_capacity", kUtilisation, Direction::kHigher, {}},
    {"-gapstart", "1", "lte_outage", kUtilisation, Direction::kHigher, {}},
    {"-keyonloss", "1", "rfc8867_5_1_variable_capacity", kDecodable, Direction::kHigher, {}},
    {"-resume", "1", "feedback_blackout", kUtilisation, Direction::kHigher, {}},
    // Rounding up later runs the camera at the lower step more often: less of a standing queue
    // for the sender to discard.
    {"-stepround", "0.5", "rfc8867_5_1_variable_capacity", kDiscard, Direction::kLower, {}},
    {"-stepmix", "0.05", "rfc8867_5_1_variable_capacity", kCommands, Direction::kHigher, {}},
    // Each step held a second: fewer commands than the step mix alone sends.
    {"-stepdwell",
     "1",
     "rfc8867_5_1_variable_capacity",
     kCommands,
     Direction::kLower,
     {"-stepmix", "0.05"}},
    {"-startqueue", "0.05", kShortRoundTrip, kQueueDelayP95, Direction::kLower, {}},
    {"-gaterate", "1", "e2e_step", kFramesInTime, Direction::kHigher, kFrameGate},
    {"-randomloss", "1", "lossy_link", kUtilisation, Direction::kHigher, {}},
    {"-queuedrain", "0.2", "rfc8867_5_1_variable_capacity", kFrameDelayP95, Direction::kLower, {}},
    {"-firststart", "0.05", kShortRoundTrip, kQueueDelayP95, Direction::kLower, {}},
    {"-steadyfloor",
     "0.04",
     "rfc8867_5_1_variable_capacity",
     kQueueDelayP50,
     Direction::kLower,
     {}},
    // A lost packet resent in time leaves its frame, and the frames after it, decodable.
    {"-resend", "1", "lossy_link", kDecodable, Direction::kHigher, {}},
    // Every frame after a lost one is broken until the key frame the loss asked for.
    {"-repair", "1", "lossy_link", kDecodable, Direction::kHigher, kFrameGate},
    // A key frame that would have been dropped goes, and the frames after it can be shown.
    {"-keyroom", "1.5", "e2e_step", kDecodable, Direction::kHigher, kFrameGate},
    // Half the rate while a key frame is on its way: a smaller key frame, the frames after it in
    // time.
    {"-keystep",
     "0.5",
     "rfc8867_5_1_variable_capacity",
     kDecodable,
     Direction::kHigher,
     {"-lowdelay"}},
    // The cameras of the highest priorities carried whole instead of all six too thin.
    {"-holdback", "1", kWeakLinkSixCameras, kFramesInTime, Direction::kHigher, {}},
};

const LeverCase* caseOf(const std::string& word) {
  for (const LeverCase& c : kCases) {
    if (word == c.word) return &c;
  }
  return nullptr;
}

Scenario scenarioOf(const std::string& name) {
  Scenario sc;
  std::string err;
  const std::string inlinePrefix = "inline:";
  if (name.compare(0, inlinePrefix.size(), inlinePrefix) == 0) {
    EXPECT_TRUE(parseScenario(name.substr(inlinePrefix.size()), "inline", sc, err)) << err;
  } else {
    EXPECT_TRUE(loadScenario(std::string(BRENSO_SCENARIO_DIR) + "/" + name + ".txt", sc, err))
        << err;
  }
  return sc;
}

Summary summaryOf(const Scenario& sc, const std::vector<std::string>& senderOptions) {
  RunOptions opt;
  opt.senderOptions = senderOptions;
  // The options must all be taken: a refused one would leave the run at its defaults unnoticed.
  SenderConfig cfg;
  std::string err;
  EXPECT_TRUE(applySenderOptions(senderOptions, cfg, err)) << err;
  Simulation s(sc, opt);
  s.run();
  return computeSummary(s.data());
}

class SimLeverTest : public ::testing::TestWithParam<int> {};

TEST_P(SimLeverTest, TheLeverAloneChangesTheRun) {
  const LeverRow& row = kLevers[GetParam()];
  const LeverCase* c = caseOf(row.word);
  ASSERT_NE(c, nullptr) << "no simulator case for " << row.word;
  const Scenario sc = scenarioOf(c->scenario);
  std::vector<std::string> withLever = c->base;
  withLever.push_back(row.word);
  withLever.push_back(c->value);
  const double without = c->figure.of(summaryOf(sc, c->base));
  const double with = c->figure.of(summaryOf(sc, withLever));
  SCOPED_TRACE(std::string(c->figure.name) + " without " + std::to_string(without) + ", with " +
               std::to_string(with));
  if (c->direction == Direction::kHigher) {
    EXPECT_GT(with, without);
  } else {
    EXPECT_LT(with, without);
  }
}

std::string leverName(const ::testing::TestParamInfo<int>& info) {
  return kLevers[info.param].word + 1;  // without the "-"
}

INSTANTIATE_TEST_SUITE_P(Levers, SimLeverTest, ::testing::Range(0, kLeverCount), leverName);

}  // namespace
}  // namespace sim
