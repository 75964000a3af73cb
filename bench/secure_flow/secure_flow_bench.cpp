// Cost of the sealed flow per datagram: seal and open of a 1200-byte media packet and of a
// 32-byte feedback packet, in place as the programs do it, a forged datagram refused, and seal
// and open together.
// At the end it prints the share of one core that sealing and opening add on each side at six
// cameras of 8 Mbit/s: 48 Mbit/s of 1200-byte packets is 5000 packets/s, sealed by the sender and
// opened by the receiver; the receiver's feedback, sealed by the receiver and opened by the
// sender, is taken as 300 packets/s (about 260 a second were counted at that load: the
// receiver's sendto calls under perf stat during bench/sender_cpu/run.sh). So per side:
// 5000/s x media ns + 300/s x feedback ns.
//
// Run: build/bench/secure_flow/secure_flow_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "secure_flow.h"

namespace {

constexpr size_t kPacketBytes = 1200;
constexpr size_t kFeedbackBytes = 32;
constexpr double kPacketsPerSecond = 6 * 8e6 / 8 / kPacketBytes;  // 5000
constexpr double kFeedbackPerSecond = 300;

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
void BM_Seal(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  secure::FlowSealer sealer(benchKey(), secure::Direction::kSenderToReceiver, {1, 1});
  Buffers b;
  uint8_t* packet = b.sealed + secure::kSealHeaderBytes;
  std::memcpy(packet, b.plain, bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sealer.seal(packet, bytes, b.sealed, sizeof b.sealed));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Seal)->Arg(kPacketBytes)->Arg(kFeedbackBytes);

// Every iteration opens a new genuine datagram in place, as the programs do (sealed outside the
// timing in batches), so the replay window moves forward as in the flow.
void BM_Open(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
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
      for (auto& d : batch) sealer.seal(b.plain, bytes, d, sizeof d);
      next = 0;
      state.ResumeTiming();
    }
    now_us += 200;
    size_t n = opener.openInPlace(batch[next++], bytes + secure::kSealOverheadBytes, now_us);
    if (n != bytes) state.SkipWithError("a genuine datagram did not open");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Open)->Arg(kPacketBytes)->Arg(kFeedbackBytes);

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

// A flood of forged datagrams that each name a new run (salt) costs a key derivation more each.
void BM_RefuseForgedNewSalt1200(benchmark::State& state) {
  secure::FlowSealer sealer(benchKey(), secure::Direction::kSenderToReceiver, {1, 1});
  secure::FlowOpener opener(benchKey(), secure::Direction::kSenderToReceiver);
  Buffers b;
  sealer.seal(b.plain, kPacketBytes, b.sealed, sizeof b.sealed);
  uint64_t salt = 1;
  for (auto _ : state) {
    salt++;
    std::memcpy(b.sealed + 5, &salt, sizeof salt);  // the header's salt
    benchmark::DoNotOptimize(opener.open(b.sealed, sizeof b.sealed, b.opened, sizeof b.opened, 0));
  }
}
BENCHMARK(BM_RefuseForgedNewSalt1200);

// As the programs seal: bursts of 17 datagrams (what the receiver takes per wake-up at six
// cameras of 8 Mbit/s) after a sleep of 3 ms. per_seal_ns is the time of one seal within the
// burst; on some machines vector code runs slower for a while after a thread wakes up.
void BM_Seal1200AfterSleep(benchmark::State& state) {
  constexpr int kBurst = 17;
  secure::FlowSealer sealer(benchKey(), secure::Direction::kSenderToReceiver, {1, 1});
  static Buffers b[kBurst];
  for (Buffers& x : b) std::memcpy(x.sealed + secure::kSealHeaderBytes, x.plain, kPacketBytes);
  double perSeal_ns = 0;
  for (auto _ : state) {
    usleep(3000);
    auto t0 = std::chrono::steady_clock::now();
    for (Buffers& x : b) {
      benchmark::DoNotOptimize(sealer.seal(x.sealed + secure::kSealHeaderBytes, kPacketBytes,
                                           x.sealed, sizeof x.sealed));
    }
    auto t1 = std::chrono::steady_clock::now();
    perSeal_ns += std::chrono::duration<double, std::nano>(t1 - t0).count() / kBurst;
  }
  state.counters["per_seal_ns"] =
      benchmark::Counter(perSeal_ns, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Seal1200AfterSleep)->Iterations(500);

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
      ns[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations) * 1e9;
    }
  }
  std::map<std::string, double> ns;
};

// One side's share of a core: media packets at mediaNs each and feedback at feedbackNs each.
void printSide(const char* side, const char* media, double mediaNs, const char* feedback,
               double feedbackNs) {
  const double share =
      (kPacketsPerSecond * mediaNs + kFeedbackPerSecond * feedbackNs) * 1e-9 * 100.0;
  std::printf("  %-8s %s %.0f ns x %.0f/s + %s %.0f ns x %.0f/s = %.2f %% of one core\n", side,
              media, mediaNs, kPacketsPerSecond, feedback, feedbackNs, kFeedbackPerSecond, share);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& ns = reporter.ns;
  const char* names[] = {"BM_Seal/1200", "BM_Open/1200", "BM_Seal/32", "BM_Open/32"};
  for (const char* name : names) {
    if (ns.count(name) == 0) return 0;  // a filter left one out: no closing figures
  }
  std::printf(
      "\nCPU added at 6 x 8 Mbit/s (%.0f media packets/s of %zu bytes, %.0f feedback packets/s "
      "of %zu bytes), %zu bytes more per datagram:\n",
      kPacketsPerSecond, kPacketBytes, kFeedbackPerSecond, kFeedbackBytes,
      secure::kSealOverheadBytes);
  printSide("sender", "seal media", ns["BM_Seal/1200"], "open feedback", ns["BM_Open/32"]);
  printSide("receiver", "open media", ns["BM_Open/1200"], "seal feedback", ns["BM_Seal/32"]);
  return 0;
}
