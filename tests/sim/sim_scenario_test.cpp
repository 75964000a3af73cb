/*
 * Checks that scenario text is parsed into a Scenario of two links and a list of flows with their
 * cameras, and that bad text is refused with a message saying where. Fixed examples come first:
 * one long text compared field by field, then small texts for defaults and schedules, then a table
 * of refusals. The scenario files on disk are loaded next. Last, two seeded random tests draw on
 * shared lists of numbers and units, and check rules that must hold for whatever the parser
 * accepts.
 */
#include "sim_scenario.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sim_util.h"

namespace sim {
namespace {

TEST(ScenarioTest, ReadsEveryKey) {
  // An indented line continues the statement above it, so the loss keys belong to the up link and
  // the pause line to the second camera. Naming camera A twice adds two cameras to flow A rather
  // than changing the first one.
  const char* text =
      "# two flows\n"
      "name  A test run  \n"
      "duration 30s\n"
      "seed 7\n"
      "link up capacity 1.0M@0s 2.5M@10s 600k@20s delay 50ms queue 300ms\n"
      "   loss 0.01 jitter 5ms ce 20ms overhead 40\n"
      "link down delay 20ms queue 20000B\n"
      "flow A dir up start 0s ect 1 delaytarget 0.05 scale 0.8 maxrate 4M cwvmem 10\n"
      "camera A priority 1.0 keyint 60 keyfactor 3 reaction 200ms variation 0.1\n"
      "camera A priority 0.5\n"
      "    pause 5s-8s fixed 512 seqjump 8s+16744\n"
      "flow B dir down start 10s\n"
      "camera B\n";
  Scenario sc;
  std::string err;
  ASSERT_TRUE(parseScenario(text, "t.txt", sc, err)) << err;
  // The spaces around the name are dropped while those inside it stay.
  EXPECT_EQ(sc.name, "A test run");
  EXPECT_EQ(sc.duration_us, 30000000u);
  EXPECT_EQ(sc.seed, 7u);
  const LinkConfig& up = sc.links[0].cfg;
  // The size is asserted before the steps are indexed, since a short list would otherwise be read
  // past its end. The same pattern guards flows, cameras, pauses and jumps below.
  ASSERT_EQ(up.capacity.steps().size(), 3u);
  EXPECT_EQ(up.capacity.steps()[1].start_us, 10000000u);
  EXPECT_DOUBLE_EQ(up.capacity.steps()[2].bps, 600000);
  EXPECT_EQ(up.delay_us, 50000u);
  // The suffix decides the kind of queue limit: 300ms is held as a time of 300000 us, while 20000B
  // on the down link is held as bytes.
  EXPECT_FALSE(up.queueInBytes);
  EXPECT_EQ(up.queueUs, 300000u);
  EXPECT_DOUBLE_EQ(up.loss, 0.01);
  EXPECT_EQ(up.jitter_us, 5000u);
  EXPECT_EQ(up.ceThreshold_us, 20000u);
  EXPECT_EQ(up.overhead, 40);
  const LinkConfig& down = sc.links[1].cfg;
  // The down link names no capacity, and a link without one is unlimited.
  EXPECT_TRUE(down.capacity.isUnlimited());
  EXPECT_EQ(down.delay_us, 20000u);
  EXPECT_TRUE(down.queueInBytes);
  EXPECT_EQ(down.queueBytes, 20000);
  ASSERT_EQ(sc.flows.size(), 2u);
  const FlowSpec& a = sc.flows[0];
  EXPECT_EQ(a.ect, 1);
  EXPECT_FLOAT_EQ(a.delayTarget, 0.05f);
  EXPECT_FLOAT_EQ(a.scale, 0.8f);
  EXPECT_FLOAT_EQ(a.maxRate, 4e6f);
  EXPECT_EQ(a.cwvmem, 10);
  ASSERT_EQ(a.cameras.size(), 2u);
  EXPECT_EQ(a.cameras[0].video.keyInterval, 60);
  EXPECT_DOUBLE_EQ(a.cameras[0].video.keyFactor, 3);
  EXPECT_EQ(a.cameras[0].video.reaction_us, 200000u);
  EXPECT_DOUBLE_EQ(a.cameras[1].priority, 0.5);
  ASSERT_EQ(a.cameras[1].video.pauses.size(), 1u);
  EXPECT_EQ(a.cameras[1].video.pauses[0].second, 8000000u);
  ASSERT_EQ(a.cameras[1].video.seqJumps.size(), 1u);
  // A jump is stored as a pair of time and step, so 8s+16744 becomes 8000000 and 16744.
  EXPECT_EQ(a.cameras[1].video.seqJumps[0].first, 8000000u);
  EXPECT_EQ(a.cameras[1].video.seqJumps[0].second, 16744);
  // The one key "fixed 512" sets two fields, the flag and the rate.
  EXPECT_TRUE(a.cameras[1].video.fixedRate);
  EXPECT_EQ(a.cameras[1].video.startKbps, 512);
  // Direction 1 is down, the same numbering as sc.links, where index 1 is the down link.
  EXPECT_EQ(sc.flows[1].dir, 1);
  EXPECT_EQ(sc.flows[1].start_us, 10000000u);
}

TEST(ScenarioTest, FeedbackPathMirrorsTheDelayUnlessGiven) {
  Scenario sc;
  std::string err;
  ASSERT_TRUE(parseScenario("duration 1s\nlink up delay 40ms\nflow A\ncamera A\n", "t", sc, err));
  // No down link is written here, so it takes the 40 ms of the up link. In the long example above,
  // a down link with its own delay keeps its 20 ms.
  EXPECT_EQ(sc.links[1].cfg.delay_us, 40000u);
  EXPECT_FALSE(sc.needsTraces());
  // The same Scenario is filled again. A flow defined twice is an error, so this succeeds only if
  // flow A from the first parse does not count against the second.
  ASSERT_TRUE(parseScenario("duration 1s\nlink up trace x.up\nflow A\ncamera A\n", "t", sc, err));
  EXPECT_TRUE(sc.needsTraces());
}

// A spell of loss: LOSS@TIME steps, no loss before the first; a plain value after a schedule
// replaces it.
TEST(ScenarioTest, LossScheduleSteps) {
  Scenario sc;
  std::string err;
  ASSERT_TRUE(
      parseScenario("duration 40s\nlink up loss 0.1@20s 0@30s delay 40ms\nflow A\n"
                    "camera A\n",
                    "t.txt", sc, err))
      << err;
  const Link spell(sc.links[0].cfg);
  EXPECT_EQ(sc.links[0].cfg.delay_us, 40000u);  // the key after the steps is read as such
  EXPECT_DOUBLE_EQ(spell.lossAt(0), 0);
  // A step takes effect exactly at its start: one microsecond before 20 s there is still no loss,
  // and at 20000000 us it is 0.1.
  EXPECT_DOUBLE_EQ(spell.lossAt(19999999), 0);
  EXPECT_DOUBLE_EQ(spell.lossAt(20000000), 0.1);
  EXPECT_DOUBLE_EQ(spell.lossAt(30000000), 0);
  ASSERT_TRUE(parseScenario("duration 4s\nlink up loss 0.1@1s loss 0.02\nflow A\ncamera A\n",
                            "t.txt", sc, err))
      << err;
  // At 2 s the step 0.1@1s would be in force had it survived, so reading 0.02 shows that the later
  // plain value replaced it.
  EXPECT_DOUBLE_EQ(Link(sc.links[0].cfg).lossAt(2000000), 0.02);
}

TEST(ScenarioTest, RejectsBadInputWithFileAndLine) {
  struct Row {
    const char* name;
    const char* text;
    const char* expect;
  } rows[] = {
      {"unknown keyword", "duration 1s\nspeed 3\n", "t.txt:2: unknown keyword \"speed\""},
      {"no duration", "flow A\ncamera A\n", "no duration"},
      {"zero duration", "duration 0s\n", "t.txt:1: duration"},
      {"no flow", "duration 1s\n", "no flow"},
      {"flow without camera", "duration 1s\nflow A\n", "has no camera"},
      {"camera of unknown flow", "duration 1s\ncamera B\n", "t.txt:2: camera of unknown flow"},
      {"bad capacity", "duration 1s\nlink up capacity 2X@0s\n", "t.txt:2: bad capacity"},
      {"schedule not from 0", "duration 1s\nlink up capacity 1M@1s\n", "must start at time 0"},
      {"schedule backwards", "duration 9s\nlink up capacity 1M@0s 2M@5s 3M@4s\n",
       "increasing time order"},
      {"bad link side", "duration 1s\nlink left delay 1ms\n", "up or down"},
      {"missing value", "duration 1s\nlink up delay\n", "\"delay\" needs a value"},
      {"bad time", "duration 1s\nlink up delay 5parsecs\n", "bad time for delay"},
      {"bad queue", "duration 1s\nlink up queue 12kg\n", "bad queue limit"},
      {"loss above 1", "duration 1s\nlink up loss 2\n", "bad value for loss"},
      {"bad loss step", "duration 1s\nlink up loss 0.1@x\n", "bad loss step"},
      {"loss step above 1", "duration 1s\nlink up loss 0@0s 2@1s\n", "bad loss step"},
      {"loss steps backwards", "duration 9s\nlink up loss 0.1@5s 0@4s\n", "in time order"},
      {"ect 3", "duration 1s\nflow A ect 3\n", "bad value for ect"},
      {"bad dir", "duration 1s\nflow A dir sideways\n", "dir is up or down"},
      {"flow twice", "duration 1s\nflow A\nflow A\n", "t.txt:3: flow \"A\" is defined twice"},
      {"bad pause", "duration 1s\nflow A\ncamera A pause 5s\n", "pause is FROM-TO"},
      {"pause backwards", "duration 9s\nflow A\ncamera A pause 5s-4s\n", "pause is FROM-TO"},
      {"seqjump without step", "duration 9s\nflow A\ncamera A seqjump 5s\n", "TIME+STEP"},
      {"seqjump of 65536", "duration 9s\nflow A\ncamera A seqjump 5s+65536\n", "TIME+STEP"},
      {"priority 0", "duration 1s\nflow A\ncamera A priority 0\n", "bad value for priority"},
      {"seven cameras",
       "duration 1s\nflow A\ncamera A\ncamera A\ncamera A\ncamera A\n"
       "camera A\ncamera A\ncamera A\n",
       "t.txt:9: a flow has at most 6 cameras"},
      {"late start", "duration 1s\nflow A start 2s\ncamera A\n", "starts after the end"},
      {"unknown camera key", "duration 1s\nflow A\ncamera A colour red\n",
       "unknown camera key \"colour\""},
      {"bad continuation", "duration 1s\nlink up delay 1ms\n  bandwidth 3\n",
       "t.txt:3: unknown link key"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Scenario sc;
    std::string err;
    EXPECT_FALSE(parseScenario(r.text, "t.txt", sc, err));
    // Only a part of the message has to match, so wording around it can change without touching
    // the table.
    EXPECT_NE(err.find(r.expect), std::string::npos) << err;
  }
}

// Every scenario the project ships must load.
TEST(ScenarioTest, ShippedScenariosParse) {
  DIR* dir = opendir(BRENSO_SCENARIO_DIR);
  ASSERT_NE(dir, nullptr);
  int n = 0;
  while (dirent* e = readdir(dir)) {
    std::string f = e->d_name;
    // The length test must come first: for "." the subtraction would wrap around to a huge
    // position and substr would throw.
    if (f.size() < 4 || f.substr(f.size() - 4) != ".txt") continue;
    SCOPED_TRACE(f);
    Scenario sc;
    std::string err;
    // EXPECT rather than ASSERT lets the loop go on, so one run reports all the files that fail
    // and the directory is still closed.
    EXPECT_TRUE(loadScenario(std::string(BRENSO_SCENARIO_DIR) + "/" + f, sc, err)) << err;
    ++n;
  }
  closedir(dir);
  // Without this an empty directory would pass, having checked nothing.
  EXPECT_GT(n, 0);
}

// Numbers as scenario files may hold them, from plain to absurd.
const std::vector<std::string> kNumbers = {"0",
                                           "1",
                                           "2",
                                           "0.5",
                                           "1.5",
                                           "100",
                                           "-1",
                                           "1e3",
                                           "1e30",
                                           "1e300",
                                           "1e19",
                                           "1e-9",
                                           "18446744073709551615",
                                           "0x10",
                                           "inf",
                                           "nan",
                                           ".",
                                           "1e",
                                           "5-",
                                           "--1"};
// With the 20 numbers above these make 200 texts, many of them wrong for a given parser, such as a
// time in Mbps.
const std::vector<std::string> kUnits = {"", "s", "ms", "us", "M", "k", "B", "Mbps", "x", "m"};

// Every value with a unit that the parsers accept means what it says: a time fits the
// microsecond clock and equals the number times its unit, a rate is finite, a byte count fits.
TEST(ScenarioTest, RandomValuesWithUnitsMeanWhatTheySay) {
  std::mt19937 rng(20261222);  // fixed seed: a failure replays
  for (int iter = 0; iter < 20000; ++iter) {
    const std::string number = kNumbers[rng() % kNumbers.size()];
    const std::string unit = kUnits[rng() % kUnits.size()];
    const std::string text = number + unit;
    SCOPED_TRACE(text);
    // Only the number is converted here, giving a reference value that does not depend on the
    // parser's handling of units.
    const double v = std::strtod(number.c_str(), nullptr);
    uint64_t us = 0;
    if (parseTimeUs(text, us)) {
      // Anything but ms and us counts as seconds, a bare number included: 1.5ms must give 1500 us
      // and a plain 2 must give 2000000.
      const double scale = unit == "ms" ? 1e3 : unit == "us" ? 1 : 1e6;
      // The bound is 2 to the power 64. 1e19us is below it, but 1e19s would be 1e25 us and must be
      // refused. A NaN fails this comparison as well.
      ASSERT_LT(v * scale, 18446744073709551616.0);
      // The slack of 1 us allows for rounding to whole microseconds, and the relative part for the
      // limits of a double at large values.
      ASSERT_NEAR(static_cast<double>(us), v * scale, 1 + v * scale * 1e-12);
    }
    double bps = 0;
    if (parseRate(text, bps)) {
      ASSERT_TRUE(std::isfinite(bps));
      // The one negative rate allowed is -1, which stands for unlimited and may come only from the
      // bare word inf.
      ASSERT_TRUE(bps >= 0 || (text == "inf" && bps == -1)) << bps;
    }
    bool isBytes = false;
    int64_t bytes = 0;
    if (parseQueueLimit(text, isBytes, us, bytes) && isBytes) {
      // The range is asserted before the cast below, because converting a double that does not fit
      // int64_t is undefined.
      ASSERT_LT(v, 9223372036854775808.0);
      ASSERT_EQ(bytes, static_cast<int64_t>(v));
    }
    Scenario sc;
    std::string err;
    if (parseScenario("duration 1s\nseed " + text + "\nflow A\ncamera A\n", "t.txt", sc, err)) {
      // The whole text is converted, not just the number, because joining can change the value:
      // 0x10 followed by B reads as hexadecimal 0x10B, which is 267.
      const double seed = std::strtod(text.c_str(), nullptr);  // a seed has no unit
      ASSERT_LT(seed, 18446744073709551616.0);
      ASSERT_EQ(sc.seed, static_cast<uint64_t>(seed));
    }
  }
}

// Random scenario files from the keywords, keys and values the parser knows, with indented
// continuations and comments: each ends in a decision, a refusal names the file and a line
// of it, and an accepted scenario holds only values in their ranges.
TEST(ScenarioTest, RandomScenariosEndInADecision) {
  std::mt19937 rng(20261223);  // fixed seed: a failure replays
  // Keywords, keys and values are mixed, with broken forms such as "1M@" and the reversed pause
  // "6s-5s", so that keys often meet values that do not suit them.
  const std::vector<std::string> words = {
      "name",     "duration",  "seed",     "link",      "flow",     "camera", "up",
      "down",     "A",         "B",        "capacity",  "delay",    "jitter", "queue",
      "loss",     "ce",        "overhead", "dir",       "start",    "ect",    "delaytarget",
      "scale",    "maxrate",   "cwvmem",   "rxclock",   "priority", "keyint", "keyfactor",
      "reaction", "variation", "fps",      "startkbps", "fixed",    "pause",  "1M@0s",
      "2M@5s",    "0@1s",      "inf@2s",   "1M@",       "@0s",      "5s-6s",  "6s-5s",
      "-",        "#",         "trace",    "x.up"};
  for (int iter = 0; iter < 5000; ++iter) {
    std::string text;
    const int nLines = static_cast<int>(rng() % 10);
    for (int n = 0; n < nLines; ++n) {
      // About a quarter of the lines are indented, and this can be the first line too, where there
      // is no statement to continue unless the prefix below is added.
      std::string line = rng() % 4 == 0 ? "  " : "";
      for (int w = static_cast<int>(rng() % 8); w > 0; --w) {
        switch (rng() % 3) {
          case 0:
            line += kNumbers[rng() % kNumbers.size()] + kUnits[rng() % kUnits.size()];
            break;
          default:
            line += words[rng() % words.size()];
            break;
        }
        line += rng() % 8 == 0 ? "\t" : " ";
      }
      text += line + "\n";
    }
    // Half of the texts get a valid beginning. Random words would seldom supply a duration, a flow
    // and a camera together, and the range checks below would hardly run.
    if (rng() % 2) text = "duration 10s\nflow A\ncamera A\n" + text;
    SCOPED_TRACE(testing::Message() << "iteration " << iter << " " << testing::PrintToString(text));
    Scenario sc;
    std::string err;
    if (!parseScenario(text, "t.txt", sc, err)) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      ASSERT_EQ(err.rfind("t.txt:", 0), 0u) << err;
      // Six characters skip "t.txt:", and atoi stops at the colon after the number.
      const int line = std::atoi(err.c_str() + 6);
      ASSERT_GE(line, 0) << err;
      // Each generated line ends in a newline, so their count is the highest line number. For an
      // empty text that leaves only 0.
      ASSERT_LE(line, std::count(text.begin(), text.end(), '\n')) << err;
      ASSERT_NE(err.find(": ", 6), std::string::npos) << err;
      continue;
    }
    ASSERT_GT(sc.duration_us, 0u);
    ASSERT_FALSE(sc.flows.empty());
    for (const FlowSpec& f : sc.flows) {
      ASSERT_GE(f.cameras.size(), 1u);
      ASSERT_LE(f.cameras.size(), 6u);
      ASSERT_LT(f.start_us, sc.duration_us);
      ASSERT_TRUE(f.dir == 0 || f.dir == 1);
      ASSERT_TRUE(f.ect >= 0 && f.ect <= 2);
      // Flows that never mention cwvmem are checked as well, so the default has to lie within 2 to
      // 60 too.
      ASSERT_TRUE(f.cwvmem >= 2 && f.cwvmem <= 60);
      ASSERT_TRUE(std::isfinite(f.maxRate) && f.maxRate > 0) << f.maxRate;
      for (const CameraSpec& c : f.cameras) {
        ASSERT_TRUE(c.priority >= 0.01 && c.priority <= 1.0);
        ASSERT_TRUE(c.video.fps >= 1 && c.video.fps <= 240);
        for (const auto& p : c.video.pauses) ASSERT_LT(p.first, p.second);
      }
    }
    for (const LinkSpec& l : sc.links) {
      const std::vector<RateStep>& steps = l.cfg.capacity.steps();
      // Both links are checked, even when the text names neither, so an unlimited link must also
      // hold at least one step.
      ASSERT_FALSE(steps.empty());
      ASSERT_EQ(steps[0].start_us, 0u);
      for (size_t i = 0; i < steps.size(); ++i) {
        // An accepted "inf@2s" must therefore be stored as a finite number, not as infinity.
        ASSERT_TRUE(std::isfinite(steps[i].bps));
        if (i > 0) {
          // Strictly greater means that two steps at the same time must be refused, not only steps
          // that go backwards.
          ASSERT_GT(steps[i].start_us, steps[i - 1].start_us);
        }
      }
      ASSERT_TRUE(l.cfg.loss >= 0 && l.cfg.loss <= 1);
      ASSERT_GE(l.cfg.queueBytes, 0);
    }
  }
}

}  // namespace
}  // namespace sim
