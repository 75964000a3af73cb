// Cost of the controller calls that the sender makes under its controller lock:
// isOkToTransmit (polled about every 10 us by the transmit thread), addTransmitted (once per
// packet sent), newMediaFrame (once per camera packet) and the field form of incomingFeedback
// (once per report), each with one and with six streams.
//
// Run: build/bench/controller_core/controller_core_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "BrensoTx.h"
#include "test_controller.h"

namespace {

constexpr uint64_t kStartT_us = 5000000;  // 5 s after the sender started
constexpr uint32_t kFirstSsrc = 0x1000;
constexpr int kPacketBytes = 1200;

// A controller with the sender program's parameters and nStreams cameras, each with one
// packet waiting in its queue; the benchmarks go round the streams in turn.
struct Setup {
  explicit Setup(int streams) : nStreams(streams), seq(static_cast<size_t>(streams), 0) {
    tx = makeController();
    unsigned char packet[kPacketBytes] = {};
    for (int i = 0; i < nStreams; i++) {
      queues.push_back(std::make_unique<RtpQueue>());
      queues.back()->push(packet, kPacketBytes, 0, 0.0f);
      tx->registerNewStream(queues.back().get(), kFirstSsrc + i, 1.0f - 0.1f * i, 256000.0f,
                            1000000.0f, 8192000.0f, 50000000.0f, 0.5f, 0.1f, 0.05f, 0.9f, 0.9f);
    }
    tx->initialize(kStartT_us);
  }
  uint32_t ssrc() const { return kFirstSsrc + static_cast<uint32_t>(next); }
  // The next sequence number of the stream whose turn it is.
  uint16_t takeSeq() { return seq[static_cast<size_t>(next)]++; }
  void nextStream() {
    if (++next == nStreams) next = 0;
  }

  std::unique_ptr<BrensoTx> tx;
  std::vector<std::unique_ptr<RtpQueue>> queues;
  const int nStreams;
  std::vector<uint16_t> seq;  // per stream, the next sequence number to send
  uint64_t now = kStartT_us;
  int next = 0;  // the stream whose turn it is
};

// The common path: no periodic work is due, a stream is chosen and the window admits it.
void BM_IsOkToTransmit(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  uint32_t ssrc = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.tx->isOkToTransmit(kStartT_us, ssrc));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsOkToTransmit)->Arg(1)->Arg(6);

// Packets 100 us apart, round robin over the streams. Feedback is not simulated, so each
// record is marked resolved right away to keep the ring from overrunning.
void BM_AddTransmitted(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    s.now += 100;
    const uint16_t n = s.takeSeq();
    benchmark::DoNotOptimize(s.tx->addTransmitted(s.now, s.ssrc(), kPacketBytes, n));
    s.tx->streams[s.next]->txPackets[n % kMaxTxPackets].isUsed = false;
    s.nextStream();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddTransmitted)->Arg(1)->Arg(6);

// A packet of the stream has just been queued; the rate control has nothing to adjust.
void BM_NewMediaFrame(benchmark::State& state) {
  const int nStreams = static_cast<int>(state.range(0));
  Setup s(nStreams);
  int next = 0;
  for (auto _ : state) {
    s.tx->newMediaFrame(kStartT_us, kFirstSsrc + next, kPacketBytes);
    if (++next == nStreams) next = 0;
  }
  benchmark::DoNotOptimize(s.tx->mss);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewMediaFrame)->Arg(1)->Arg(6);

// A typical report: four new packets of the stream, all acknowledged, 250 us apart, the
// report 40 ms after the newest. Only the report is timed; the window update runs whenever
// 10 ms of simulated time have passed, as it would.
void BM_IncomingFeedbackTypical(benchmark::State& state) {
  Setup s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const uint32_t ssrc = s.ssrc();
    uint16_t highest = 0;
    for (int p = 0; p < 4; p++) {
      s.now += 250;
      highest = s.takeSeq();
      s.tx->addTransmitted(s.now, ssrc, kPacketBytes, highest);
    }
    const uint32_t timestamp = static_cast<uint32_t>(s.now / 1000) + 20;
    const auto begin = std::chrono::steady_clock::now();
    s.tx->incomingFeedback(s.now + 40000, ssrc, timestamp, highest, ~0ull, 0);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    s.nextStream();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IncomingFeedbackTypical)->Arg(1)->Arg(6)->UseManualTime();

// The worst case: a report that repeats the previous highest sequence number makes both
// walks go once around the whole ring of 2048 records.
void BM_IncomingFeedbackFullRing(benchmark::State& state) {
  const int nStreams = static_cast<int>(state.range(0));
  Setup s(nStreams);
  uint64_t now = kStartT_us;
  for (int i = 0; i < nStreams; i++) {
    s.tx->addTransmitted(now, kFirstSsrc + i, kPacketBytes, 1);
    s.tx->incomingFeedback(now + 40000, kFirstSsrc + i, 0, 1, 0, 0);
  }
  now += 40000;
  int next = 0;
  for (auto _ : state) {
    now += 1;
    s.tx->incomingFeedback(now, kFirstSsrc + next, 0, 1, 0, 0);
    if (++next == nStreams) next = 0;
  }
  benchmark::DoNotOptimize(s.tx->bytesInFlight);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IncomingFeedbackFullRing)->Arg(1)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
