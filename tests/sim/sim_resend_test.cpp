// Resent copies (-resend) through the simulated link and the receiver's forwarding rule: at 1 %
// random loss they make more frames decodable and in time, within their budget; with no loss
// they change nothing. The simulation is deterministic, so the figures are exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_engine.h"
#include "sim_metrics.h"
#include "sim_output.h"

namespace sim {
namespace {

Scenario load(const std::string& name) {
  Scenario sc;
  std::string err;
  EXPECT_TRUE(loadScenario(std::string(BRENSO_SCENARIO_DIR) + "/" + name + ".txt", sc, err)) << err;
  return sc;
}

RunData runWith(const Scenario& sc, const std::vector<std::string>& senderOptions) {
  RunOptions opt;
  opt.senderOptions = senderOptions;
  Simulation s(sc, opt);
  s.run();
  return s.data();
}

uint64_t mediaBytesSent(const RunData& d) {
  uint64_t bytes = 0;
  for (const MediaRecord& m : d.media)
    if (m.send_us != kNever) bytes += static_cast<uint64_t>(m.size);
  return bytes;
}

TEST(SimResend, OnePercentLossMoreFramesDecodable) {
  // 1 % loss at 2 Mbit/s, 50 ms one way: a loss is known about 120 ms after it was sent, and
  // the copy arrives well within the 300 ms deadline.
  const Scenario sc = load("lossy_link");
  const RunData without = runWith(sc, {"-lowdelay"});
  const RunData with = runWith(sc, {"-lowdelay", "-resend", "1"});
  const Summary a = computeSummary(without), b = computeSummary(with);
  SCOPED_TRACE(summaryLine(with, b));
  EXPECT_GT(b.frames.decodable, a.frames.decodable + a.frames.frames / 4);
  EXPECT_GT(b.frames.inTime, a.frames.inTime);
  const ResendFigures& r = with.resend;
  EXPECT_GT(r.resent, 50u);
  EXPECT_LE(r.forwarded + r.duplicates, r.resent) << "some copies are lost on the link too";
  EXPECT_GT(r.recovered, r.resent * 9 / 10) << "nearly every copy arrives in time";
  EXPECT_EQ(r.duplicates, 0u) << "random loss: no original arrives after being declared lost";
  // The budget: at most twice the loss rate (1 %) of the media bytes sent.
  EXPECT_LE(static_cast<double>(r.resentBytes), 0.02 * static_cast<double>(mediaBytesSent(with)));
}

TEST(SimResend, WithoutLossNothingChanges) {
  Scenario sc;
  std::string err;
  ASSERT_TRUE(
      parseScenario("duration 20s\nlink up capacity 2M delay 50ms queue 300ms\n"
                    "link down delay 50ms\nflow A\ncamera A priority 1.0\n",
                    "inline", sc, err))
      << err;
  const RunData without = runWith(sc, {"-lowdelay"});
  const RunData with = runWith(sc, {"-lowdelay", "-resend", "1"});
  EXPECT_EQ(with.resend.resent, 0u);
  const std::string a = summaryLine(without, computeSummary(without));
  const std::string b = summaryLine(with, computeSummary(with));
  EXPECT_EQ(b.substr(0, a.size()), a) << "the same run, with the resend figures after it";
  EXPECT_GT(b.size(), a.size()) << "with the lever on the summary names the resend figures";
}

}  // namespace
}  // namespace sim
