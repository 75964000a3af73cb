// Emulates a bottleneck link between two network namespaces: one TUN device in each, IP packets
// read from one device cross a LinkDirection and are written to the other, so addresses are kept
// and every protocol meets the same queue. Runs until SIGINT/SIGTERM (or --duration), then prints
// a summary.
#include <cinttypes>
#include <cstdio>

#include "emulator_options.h"
#include "emulator_run.h"
#include "lte_pattern.h"

using namespace linkemu;

namespace {

// --print-pattern: the LTE-like pattern as schedule lines.
int printPattern(const EmulatorOptions& opt) {
  if (!opt.haveLtePattern) die("--print-pattern needs --lte-pattern SEED");
  const int64_t span = static_cast<int64_t>(opt.printPatternS * 1e9);
  std::printf("# LTE-like pattern, seed %" PRIu64 "\n", opt.lteSeed);
  for (const RateStep& r : ltePattern(opt.lteSeed, span)) {
    if (r.atNs >= span) break;
    std::printf("%.3f up rate=%.0f\n", r.atNs * 1e-9, r.rateBps);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  EmulatorOptions opt = parseOptions(argc, argv);
  if (opt.printPatternS > 0) return printPattern(opt);
  if (opt.haveLtePattern) addLtePattern(&opt);
  EmulatorRun run(opt);
  run.run();
  return 0;
}
