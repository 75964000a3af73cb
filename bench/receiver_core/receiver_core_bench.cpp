// Cost of BrensoRx::receive (once per media packet, under the lock that the
// feedback thread also needs) and of createFeedback (once per report).
//
// Run: build/bench/receiver_core/receiver_core_bench

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BrensoRx.h"

namespace {

constexpr uint64_t kStartT_us = 1766000000000000;  // a wall-clock time, like the receiver's
constexpr uint32_t kFirstSsrc = 0x1000;

// Packets of 1200 bytes, 100 us apart, round robin over the streams, every
// stream in sequence: the received-rate update runs about every 1000 packets.
void BM_Receive(benchmark::State& state) {
  const int nStreams = static_cast<int>(state.range(0));
  BrensoRx rx(10);
  std::vector<uint16_t> seq(nStreams, 0);
  uint64_t now = kStartT_us;
  for (int i = 0; i < nStreams; ++i) rx.receive(now, kFirstSsrc + i, 1200, seq[i]++, false);
  int next = 0;
  for (auto _ : state) {
    now += 100;
    rx.receive(now, kFirstSsrc + next, 1200, seq[next]++, false);
    if (++next == nStreams) next = 0;
  }
  benchmark::DoNotOptimize(rx.streams.data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Receive)->Arg(1)->Arg(6);

// One report per call; every stream is given news again before each call so
// that the choice walks all of them.
void BM_CreateFeedback(benchmark::State& state) {
  const int nStreams = static_cast<int>(state.range(0));
  BrensoRx rx(10);
  for (int i = 0; i < nStreams; ++i) {
    for (uint16_t s = 0; s < 40; ++s) rx.receive(kStartT_us, kFirstSsrc + i, 1200, s, false);
  }
  unsigned char buf[kFeedbackPacketSize];
  int size = 0;
  uint64_t now = kStartT_us;
  for (auto _ : state) {
    for (BrensoRx::Stream& st : rx.streams) st.nRtpSinceLastRtcp = 1;
    now += 500;
    benchmark::DoNotOptimize(rx.createFeedback(now, buf, size));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateFeedback)->Arg(1)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
