// The sender's transmit thread sleeps until the controller's answer can change (sender/wake.h),
// the receiver's feedback thread until a pass can find something to do (receiver/feedback_wake.h).
// On every shipped scenario the simulator runs both against threads that poll (the transmit loop
// every 10 us, the feedback pass every 500 us), and the two runs must take the same decisions: the
// same packets at the same times (within one poll), the same camera commands, the same log lines
// and feedback. Scenarios that play a link trace run when BRENSO_TRACES names the trace folder.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "sender/transmit_burst.h"
#include "sim_engine.h"

namespace sim {
namespace {

std::vector<std::string> shippedScenarios() {
  std::vector<std::string> files;
  if (DIR* dir = opendir(BRENSO_SCENARIO_DIR)) {
    while (dirent* e = readdir(dir)) {
      std::string f = e->d_name;
      if (f.size() > 4 && f.substr(f.size() - 4) == ".txt")
        files.push_back(f.substr(0, f.size() - 4));
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

RunData runScenario(const Scenario& sc, const std::string& senderOption, bool exactPolling) {
  RunOptions opt;
  opt.exactPolling = exactPolling;
  if (!senderOption.empty()) opt.senderOptions.push_back(senderOption);
  Simulation s(sc, opt);
  s.run();
  return s.data();
}

// A scenario, with the sender's default settings or with one of its options.
using WakeCase = std::tuple<std::string, std::string>;

class WakeRuleTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WakeRuleTest, DecidesAsTenMicrosecondPolling) {
  const std::string& scenario = std::get<0>(GetParam());
  const std::string& option = std::get<1>(GetParam());
  Scenario sc;
  std::string err;
  ASSERT_TRUE(loadScenario(std::string(BRENSO_SCENARIO_DIR) + "/" + scenario + ".txt", sc, err))
      << err;
  if (sc.needsTraces()) {
    const char* traces = std::getenv("BRENSO_TRACES");
    if (traces == nullptr) GTEST_SKIP() << "plays a link trace; set BRENSO_TRACES to its folder";
    ASSERT_TRUE(loadTraces(sc, traces, err)) << err;
  }
  const RunData woken = runScenario(sc, option, false);
  const RunData polled = runScenario(sc, option, true);

  ASSERT_EQ(woken.media.size(), polled.media.size());
  size_t sent = 0;
  for (size_t i = 0; i < polled.media.size(); ++i) {
    const MediaRecord &w = woken.media[i], &p = polled.media[i];
    ASSERT_EQ(w.stream, p.stream) << "packet " << i;
    ASSERT_EQ(w.seqNr, p.seqNr) << "packet " << i;
    ASSERT_EQ(w.size, p.size) << "packet " << i;
    ASSERT_EQ(w.fate, p.fate) << "packet " << i << " seq " << p.seqNr;
    if (p.send_us == kNever) {
      ASSERT_EQ(w.send_us, kNever) << "packet " << i;
      continue;
    }
    ++sent;
    const uint64_t late = w.send_us > p.send_us ? w.send_us - p.send_us : p.send_us - w.send_us;
    ASSERT_LE(late, kTxIdlePoll_us) << "packet " << i << " seq " << p.seqNr;
  }
  EXPECT_GT(sent, 0u);
  ASSERT_EQ(woken.streams.size(), polled.streams.size());
  for (size_t s = 0; s < polled.streams.size(); ++s) {
    EXPECT_EQ(woken.streams[s].commandLog, polled.streams[s].commandLog) << "stream " << s;
  }
  ASSERT_EQ(woken.flows.size(), polled.flows.size());
  for (size_t f = 0; f < polled.flows.size(); ++f) {
    EXPECT_EQ(woken.flows[f].log, polled.flows[f].log) << "flow " << f;
    EXPECT_EQ(woken.flows[f].feedbackSent, polled.flows[f].feedbackSent) << "flow " << f;
  }
}

// -lowdelay adds the frame gate, which drops frames from the queues as it sends.
INSTANTIATE_TEST_SUITE_P(Scenarios, WakeRuleTest,
                         ::testing::Combine(::testing::ValuesIn(shippedScenarios()),
                                            ::testing::Values(std::string(), "-lowdelay")),
                         [](const ::testing::TestParamInfo<WakeCase>& info) {
                           std::string name = std::get<0>(info.param);
                           if (!std::get<1>(info.param).empty()) name += std::get<1>(info.param);
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace sim
