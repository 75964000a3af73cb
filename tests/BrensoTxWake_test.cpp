// nextTransmitChangeTime_us: questions before the time it names change nothing, the question at
// that time does.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BrensoTx.h"
#include "test_controller.h"

namespace {

constexpr uint64_t kT0 = 10000000;

// What isOkToTransmit can change, besides its answer.
struct Visible {
  float answer;
  uint64_t lastRateUpdateT_us, lastBytesInFlightHistT_us;
  int bytesInFlight, bytesInFlightMaxCur, mss, cwnd;
  bool operator==(const Visible& o) const {
    return answer == o.answer && lastRateUpdateT_us == o.lastRateUpdateT_us &&
           lastBytesInFlightHistT_us == o.lastBytesInFlightHistT_us &&
           bytesInFlight == o.bytesInFlight && bytesInFlightMaxCur == o.bytesInFlightMaxCur &&
           mss == o.mss && cwnd == o.cwnd;
  }
};

struct WakeCase {
  const char* name;
  int streams;
  bool queued;         // stream 0 has a packet waiting
  bool windowFull;     // the bytes in flight exceed the window
  float rateAcked;     // below 50000 the rate update runs every 100 ms
  uint64_t sinceRate;  // time since the last rate update at the question
  uint64_t sinceHist;  // time since the last history step
  uint64_t sinceTx;    // time since the last transmission
  uint64_t expectIn;   // the change is due this long after the question
};

class TransmitChange : public ::testing::TestWithParam<WakeCase> {
 protected:
  std::unique_ptr<BrensoTx> tx = makeController();
  std::vector<std::unique_ptr<RtpQueue>> queues;

  Visible ask(uint64_t t) {
    uint32_t ssrc = 0;
    Visible v;
    v.answer = tx->isOkToTransmit(t, ssrc);
    v.lastRateUpdateT_us = tx->lastRateUpdateT_us;
    v.lastBytesInFlightHistT_us = tx->lastBytesInFlightHistT_us;
    v.bytesInFlight = tx->bytesInFlight;
    v.bytesInFlightMaxCur = tx->bytesInFlightMaxCur;
    v.mss = tx->mss;
    v.cwnd = tx->cwnd;
    return v;
  }
};

TEST_P(TransmitChange, NothingChangesBeforeTheNamedTime) {
  const WakeCase& c = GetParam();
  for (int i = 0; i < c.streams; i++) {
    queues.push_back(std::make_unique<RtpQueue>());
    tx->registerNewStream(queues.back().get(), 1 + i, 1.0f, 256000.0f, 1000000.0f, 8192000.0f);
  }
  tx->initialize(kT0);
  const uint64_t t = kT0 + 2000000;
  unsigned char packet[1200] = {};
  if (c.queued) queues[0]->push(packet, sizeof packet, 5, 0.0f);
  tx->cwnd = 20000;
  tx->bytesInFlight = c.windowFull ? 30000 : 0;
  tx->bytesInFlightMaxCur = tx->bytesInFlight;
  tx->rateAcked = c.rateAcked;
  tx->lastRateUpdateT_us = t - c.sinceRate;
  tx->lastBytesInFlightHistT_us = t - c.sinceHist;
  tx->lastTransmitT_us = t - c.sinceTx;
  tx->nextTransmitT_us = t - c.sinceTx;

  const Visible first = ask(t);
  ASSERT_EQ(first.answer, -1.0f);
  const uint64_t change = tx->nextTransmitChangeTime_us(t);
  ASSERT_EQ(change, t + c.expectIn);
  if (c.expectIn > 1) {
    for (uint64_t q : {t + 1, t + c.expectIn / 2, change - 1}) EXPECT_EQ(ask(q), first) << q;
  }
  EXPECT_FALSE(ask(change) == first);
}

const WakeCase kWakeCases[] = {
    // One stream is chosen even with an empty queue, so every timer counts.
    {"RateUpdate", 1, false, false, 1e6f, 10000, 300000, 300000, 40001},
    {"SlowRateUpdate", 1, false, false, 1000.0f, 10000, 300000, 300000, 90001},
    {"HistoryStep", 1, false, false, 1e6f, 0, 990000, 300000, 10001},
    // A full window is opened by the idle reset once 0.5 s have passed without a send.
    {"IdleResetOpensTheWindow", 1, true, true, 1e6f, 0, 300000, 495000, 5001},
    // Right after the history step the next question records the bytes in flight again.
    {"MaximumAfterTheHistoryStep", 1, true, true, 1e6f, 10000, 1000001, 300000, 1},
    // Two streams with nothing queued: no stream is chosen, only the rate update is left.
    {"NoStreamChosen", 2, false, false, 1e6f, 20000, 2000000, 2000000, 30001},
};

INSTANTIATE_TEST_SUITE_P(Timers, TransmitChange, ::testing::ValuesIn(kWakeCases),
                         [](const ::testing::TestParamInfo<WakeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
