/*
 * Checks the parser that turns a scenario's text into links, flows and cameras. One text that uses
 * many keys is compared field by field, and small texts cover the defaults and the faults, each
 * fault by a piece of its error message. Parsing works on a string with a file name used for
 * messages, so these tests need no files; the last one loads the real scenario files from a
 * directory set at build time.
 */
#include "sim_scenario.h"

#include <dirent.h>
#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(ScenarioTest, ReadsEveryKey) {
  // Indented lines continue the entry above them: the loss line belongs to the up link, and the
  // pause line to the second camera of flow A. Camera lines name their flow, and the same name
  // twice adds a second camera.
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
      "    pause 5s-8s fixed 512\n"
      "flow B dir down start 10s\n"
      "camera B\n";
  Scenario sc;
  std::string err;
  ASSERT_TRUE(parseScenario(text, "t.txt", sc, err)) << err;
  EXPECT_EQ(sc.name, "A test run");
  EXPECT_EQ(sc.duration_us, 30000000u);
  EXPECT_EQ(sc.seed, 7u);
  // Index 0 is the up link and index 1 the down link, the same numbers as a flow's dir.
  const LinkConfig& up = sc.links[0].cfg;
  ASSERT_EQ(up.capacity.steps().size(), 3u);
  EXPECT_EQ(up.capacity.steps()[1].start_us, 10000000u);
  EXPECT_DOUBLE_EQ(up.capacity.steps()[2].bps, 600000);
  EXPECT_EQ(up.delay_us, 50000u);
  // The unit of the queue value picks the kind of limit: 300ms is kept as time, while the 20000B
  // of the down link is kept as bytes.
  EXPECT_FALSE(up.queueInBytes);
  EXPECT_EQ(up.queueUs, 300000u);
  EXPECT_DOUBLE_EQ(up.loss, 0.01);
  EXPECT_EQ(up.jitter_us, 5000u);
  EXPECT_EQ(up.ceThreshold_us, 20000u);
  EXPECT_EQ(up.overhead, 40);
  const LinkConfig& down = sc.links[1].cfg;
  // The down link was given no capacity, and that means unlimited rather than zero.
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
  // The one key "fixed 512" sets two fields: the camera ignores commands, and it starts and stays
  // at 512 kbit/s.
  EXPECT_TRUE(a.cameras[1].video.fixedRate);
  EXPECT_EQ(a.cameras[1].video.startKbps, 512);
  EXPECT_EQ(sc.flows[1].dir, 1);
  EXPECT_EQ(sc.flows[1].start_us, 10000000u);
}

TEST(ScenarioTest, FeedbackPathMirrorsTheDelayUnlessGiven) {
  Scenario sc;
  std::string err;
  ASSERT_TRUE(parseScenario("duration 1s\nlink up delay 40ms\nflow A\ncamera A\n", "t", sc, err));
  // Only the up link is described here, so the down link takes over its 40 ms. In the test above
  // the down link names its own 20 ms and keeps it.
  EXPECT_EQ(sc.links[1].cfg.delay_us, 40000u);
  EXPECT_FALSE(sc.needsTraces());
  // This test creates no x.up, yet parsing succeeds: the scenario just reports that it needs
  // traces.
  ASSERT_TRUE(parseScenario("duration 1s\nlink up trace x.up\nflow A\ncamera A\n", "t", sc, err));
  EXPECT_TRUE(sc.needsTraces());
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
      {"ect 3", "duration 1s\nflow A ect 3\n", "bad value for ect"},
      {"bad dir", "duration 1s\nflow A dir sideways\n", "dir is up or down"},
      {"flow twice", "duration 1s\nflow A\nflow A\n", "t.txt:3: flow \"A\" is defined twice"},
      {"bad pause", "duration 1s\nflow A\ncamera A pause 5s\n", "pause is FROM-TO"},
      {"pause backwards", "duration 9s\nflow A\ncamera A pause 5s-4s\n", "pause is FROM-TO"},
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
    // A new Scenario for each row, so nothing read before one row's fault can affect the next.
    Scenario sc;
    std::string err;
    EXPECT_FALSE(parseScenario(r.text, "t.txt", sc, err));
    EXPECT_NE(err.find(r.expect), std::string::npos) << err;
  }
}

// Every scenario the project ships must load.
TEST(ScenarioTest, ShippedScenariosParse) {
  DIR* dir = opendir(BRENSO_SCENARIO_DIR);
  // Has to stop the test here, because readdir() must not be given a null pointer.
  ASSERT_NE(dir, nullptr);
  int n = 0;
  while (dirent* e = readdir(dir)) {
    std::string f = e->d_name;
    // The length is tested first: for a shorter name, such as the "." and ".." entries, size() - 4
    // would wrap round and substr() would throw.
    if (f.size() < 4 || f.substr(f.size() - 4) != ".txt") continue;
    SCOPED_TRACE(f);
    Scenario sc;
    std::string err;
    // EXPECT rather than ASSERT, so one bad file does not hide the others and closedir() is still
    // reached.
    EXPECT_TRUE(loadScenario(std::string(BRENSO_SCENARIO_DIR) + "/" + f, sc, err)) << err;
    ++n;
  }
  closedir(dir);
  // A directory without any .txt file would otherwise pass with nothing checked.
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace sim
