// Cost of the sealed flow per datagram: seal (sender side, every media packet) and open
// (receiver side) of a 1200-byte datagram, both in place as the programs do it, a forged one
// refused, and seal and open together.
// At the end it prints the share of one core that sealing and opening add at six cameras of
// 8 Mbit/s (48 Mbit/s of 1200-byte packets: 5000 packets/s), i.e. 5000/s x (seal + open) ns,
// and how that splits between the sender (seals) and the receiver (opens).
//
// Run: build/bench/secure_flow/secure_flow_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "secure_flow.h"

namespace {

constexpr size_t kPacketBytes = 1200;
constexpr double kPacketsPerSecond = 6 * 8e6 / 8 / kPacketBytes;  // 5000

secure::Key benchKey() {
  secure::Key k;
  for (size_t i = 0; i < secure::kKeyBytes; i++) k.bytes[i] = static_cast<uint8_t>(i);
  return k;
}

constexpr size_t kSealedBytes = kPacketBytes + secure::kSealOverheadBytes;

struct Buffers {
  uint8_t plain[kPacketBytes];
  uint8_t sealed[kSealedBytes];
  uint8_t opened[2048];
  Buffers() {
    for (size_t i = 0; i < kPacketBytes; i++) plain[i] = static_cast<uint8_t>(i);
  }
};

// As the sender's transmit loop seals: in place, the packet already behind the header's room
// (sealing the same bytes over and over costs what sealing new ones does).
void BM_Seal1200(benchmark::State& state) {
  secure::FlowSealer sealer(benchKey(), secure::Direction::kSenderToReceiver, {1, 1});
  Buffers b;
  uint8_t* packet = b.sealed + secure::kSealHeaderBytes;
  std::memcpy(packet, b.plain, kPacketBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sealer.seal(packet, kPacketBytes, b.sealed, sizeof b.sealed));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Seal1200);

// Every iteration opens a new genuine datagram in place, as the programs do (sealed outside the
// timing in batches), so the replay window moves forward as in the flow.
void BM_Open1200(benchmark::State& state) {
  secure::FlowSealer sealer(benchKey(), secure::Direction::kSenderToReceiver, {1, 1});
  secure::FlowOpener opener(benchKey(), secure::Direction::kSenderToReceiver);
  constexpr int kBatch = 256;
  static uint8_t batch[kBatch][kSealedBytes];
  Buffers b;
  int next = kBatch;
  uint64_t now_us = 0;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      for (auto& d : batch) sealer.seal(b.plain, kPacketBytes, d, sizeof d);
      next = 0;
      state.ResumeTiming();
    }
    now_us += 200;
    size_t n = opener.openInPlace(batch[next++], sizeof batch[0], now_us);
    if (n != kPacketBytes) state.SkipWithError("a genuine datagram did not open");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Open1200);

// A forged datagram costs the opener the tag check only (it never decrypts).
void BM_RefuseForged1200(benchmark::State& state) {
  secure::FlowSealer sealer(benchKey(), secure::Direction::kSenderToReceiver, {1, 1});
  secure::FlowOpener opener(benchKey(), secure::Direction::kSenderToReceiver);
  Buffers b;
  sealer.seal(b.plain, kPacketBytes, b.sealed, sizeof b.sealed);
  b.sealed[sizeof b.sealed - 1] ^= 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(opener.open(b.sealed, sizeof b.sealed, b.opened, sizeof b.opened, 0));
  }
}
BENCHMARK(BM_RefuseForged1200);

void BM_SealAndOpen1200(benchmark::State& state) {
  secure::FlowSealer sealer(benchKey(), secure::Direction::kSenderToReceiver, {1, 1});
  secure::FlowOpener opener(benchKey(), secure::Direction::kSenderToReceiver);
  Buffers b;
  uint64_t now_us = 0;
  // Opening in place gives back the packet where it was sealed: ready for the next seal.
  uint8_t* packet = b.sealed + secure::kSealHeaderBytes;
  std::memcpy(packet, b.plain, kPacketBytes);
  for (auto _ : state) {
    size_t sealedLen = sealer.seal(packet, kPacketBytes, b.sealed, sizeof b.sealed);
    now_us += 200;
    size_t n = opener.openInPlace(b.sealed, sealedLen, now_us);
    if (n != kPacketBytes) state.SkipWithError("a genuine datagram did not open");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_SealAndOpen1200);

// Keeps the CPU time per iteration of each benchmark for the closing figures.
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      double ns = r.cpu_accumulated_time / static_cast<double>(r.iterations) * 1e9;
      std::string name = r.benchmark_name();
      if (name == "BM_Seal1200") seal_ns = ns;
      if (name == "BM_Open1200") open_ns = ns;
      if (name == "BM_SealAndOpen1200") both_ns = ns;
    }
  }
  double seal_ns = 0, open_ns = 0, both_ns = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.seal_ns > 0 && reporter.open_ns > 0) {
    auto pct = [](double ns) { return kPacketsPerSecond * ns * 1e-9 * 100.0; };
    std::printf(
        "\nCPU added at 6 x 8 Mbit/s (%.0f packets/s of %zu bytes): %.2f %% of one core in all "
        "(seal %.0f ns + open %.0f ns per packet);\n  sender (seals) %.2f %%, receiver (opens) "
        "%.2f %%; seal and open in one loop: %.0f ns = %.2f %%\n",
        kPacketsPerSecond, kPacketBytes, pct(reporter.seal_ns + reporter.open_ns), reporter.seal_ns,
        reporter.open_ns, pct(reporter.seal_ns), pct(reporter.open_ns), reporter.both_ns,
        pct(reporter.both_ns));
  }
  return 0;
}
