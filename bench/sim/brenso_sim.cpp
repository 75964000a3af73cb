// brenso_sim: runs one scenario in virtual time and writes its figures.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "sim_engine.h"
#include "sim_metrics.h"
#include "sim_output.h"
#include "sim_scenario.h"
#include "sim_util.h"

namespace {

// Turns a command line into one simulation run and its printed and written figures. Arguments are
// parsed first, then the scenario and any link traces are loaded, and only then do the
// command-line overrides replace the scenario's own values. The simulation takes its settings when
// it is constructed, so these steps must come before it. The summary is computed from the finished
// run's data, which the file writers and the closing lines also read. Exit status is 2 for a bad
// command line, 1 for a scenario, trace or output failure, and 0 otherwise.
const char* kUsage =
    "usage: brenso_sim SCENARIO [options]\n"
    "  runs SCENARIO (a file as in bench/scenarios/) in virtual time and prints a summary line\n"
    "options:\n"
    "  --out DIR        write packets.csv, intervals_200ms.csv, intervals_1s.csv,\n"
    "                   sender_FLOW.log, commands_FLOW.csv and summary.json into DIR\n"
    "                   (created if missing)\n"
    "  --traces DIR     folder of the link traces that trace scenarios name\n"
    "  --variant NAME   controller (default), open (window held open: no congestion\n"
    "                   control) or fixed (window open and cameras at a fixed rate)\n"
    "  --seed N         replaces the scenario's seed\n"
    "  --duration T     replaces the scenario's duration (e.g. 20s)\n"
    "  --sender-options W  the sender's options W as on its command line (one argument,\n"
    "                   e.g. \"-delaytarget 0.07 -framedeadline 0.3\"), on top of the\n"
    "                   scenario's flow settings; -help lists them\n"
    "  --no-packets     do not write packets.csv\n"
    "  --deadline T     a frame counts as shown when all of it arrived within T of its\n"
    "                   capture (default 300ms)\n"
    "  --exact-polling  poll the controller every 10 us also when it grants nothing\n"
    "  --help           this text\n";

// Creates every missing level of the path, parents first, because mkdir makes only one level. For
// "a/b" it creates "a" at the slash and "a/b" at the end. A leading slash leaves cur empty and is
// skipped, and a level that already exists is accepted.
bool makeDir(const std::string& dir) {
  std::string cur;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < dir.size()) cur += dir[i];
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenarioPath, outDir, traceDir, variant = "controller", senderOptions;
  bool packets = true, exact = false, seedGiven = false;
  uint64_t seed = 0, duration = 0, deadline = sim::kDefaultDeadline_us;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next word as the option's value and advances the loop's own index, so that word is
    // not parsed again as an option. The word may itself begin with a dash, which --sender-options
    // relies on.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "brenso_sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      out = argv[++i];
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--out") {
      value(outDir);
    } else if (a == "--traces") {
      value(traceDir);
    } else if (a == "--variant") {
      value(variant);
      if (variant != "controller" && variant != "open" && variant != "fixed") {
        std::fprintf(stderr, "brenso_sim: unknown variant \"%s\" (controller, open, fixed)\n",
                     variant.c_str());
        return 2;
      }
    } else if (a == "--seed") {
      value(v);
      double d;
      if (!sim::parseDouble(v, d) || d < 0) {
        std::fprintf(stderr, "brenso_sim: bad seed \"%s\"\n", v.c_str());
        return 2;
      }
      seed = static_cast<uint64_t>(d);
      // A separate flag is needed because 0 is a valid seed. The duration needs none: zero is
      // refused above, so 0 can mean "not given".
      seedGiven = true;
    } else if (a == "--duration") {
      value(v);
      if (!sim::parseTimeUs(v, duration) || duration == 0) {
        std::fprintf(stderr, "brenso_sim: bad duration \"%s\"\n", v.c_str());
        return 2;
      }
    } else if (a == "--sender-options") {
      value(senderOptions);
    } else if (a == "--deadline") {
      value(v);
      if (!sim::parseTimeUs(v, deadline) || deadline == 0) {
        std::fprintf(stderr, "brenso_sim: bad deadline \"%s\"\n", v.c_str());
        return 2;
      }
    } else if (a == "--no-packets") {
      packets = false;
    } else if (a == "--exact-polling") {
      exact = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "brenso_sim: unknown option \"%s\"\n%s", a.c_str(), kUsage);
      return 2;
    } else if (scenarioPath.empty()) {
      scenarioPath = a;
    } else {
      std::fprintf(stderr, "brenso_sim: only one scenario per run (\"%s\")\n", a.c_str());
      return 2;
    }
  }
  if (scenarioPath.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  sim::Scenario sc;
  std::string err;
  if (!sim::loadScenario(scenarioPath, sc, err)) {
    std::fprintf(stderr, "brenso_sim: %s\n", err.c_str());
    return 1;
  }
  if (sc.needsTraces()) {
    if (traceDir.empty()) {
      std::printf(
          "skipped \"%s\": it plays a link trace; give the trace folder with --traces DIR\n",
          sc.name.c_str());
      // A skipped scenario exits with status 0, so a calling script sees no failure.
      return 0;
    }
    if (!sim::loadTraces(sc, traceDir, err)) {
      std::fprintf(stderr, "brenso_sim: %s\n", err.c_str());
      return 1;
    }
  }
  // The simulation derives its link and camera seeds from this value during construction, so a
  // later change would not reach them.
  if (seedGiven) sc.seed = seed;
  if (duration) sc.duration_us = duration;
  sim::RunOptions opt;
  opt.variant = variant;
  // "fixed" sets both switches, "open" only this one, and "controller" neither.
  opt.openWindow = variant != "controller";
  opt.fixedRate = variant == "fixed";
  opt.exactPolling = exact;
  // The deadline goes into the run's data for judging frames and does not alter the sender's
  // settings.
  opt.deadline_us = deadline;
  {
    std::istringstream words(senderOptions);
    // Words are split at whitespace with no quoting, so a single option value cannot contain a
    // space.
    for (std::string w; words >> w;) opt.senderOptions.push_back(w);
    // A trial parse into a scratch config. The simulation's setup applies the same words to each
    // flow but ignores the result, so a bad option must be caught here.
    SenderConfig probe;
    std::string why;
    if (!sim::applySenderOptions(opt.senderOptions, probe, why)) {
      std::fprintf(stderr, "brenso_sim: --sender-options: %s\n", why.c_str());
      return 2;
    }
  }
  std::printf("scenario \"%s\" variant %s seed %llu duration %.1f s%s%s\n", sc.name.c_str(),
              variant.c_str(), static_cast<unsigned long long>(sc.seed), sc.duration_us * 1e-6,
              senderOptions.empty() ? "" : " sender options ", senderOptions.c_str());
  // Flushed so that the heading shows before a long run even when stdout is a pipe or file.
  std::fflush(stdout);

  auto wall0 = std::chrono::steady_clock::now();
  sim::Simulation simulation(sc, opt);
  simulation.run();
  // A reference into the simulation object, which must outlive every use below.
  const sim::RunData& d = simulation.data();
  sim::Summary s = sim::computeSummary(d);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

  if (!outDir.empty()) {
    bool ok = makeDir(outDir);
    // The && chain stops at the first failure, so no later write can change errno before the
    // message reads it. Leaving out packets.csv counts as success.
    ok = ok && (!packets || sim::writePacketsCsv(d, outDir + "/packets.csv"));
    ok = ok && sim::writeIntervalsCsv(d, sim::kBin_us, outDir + "/intervals_200ms.csv");
    ok = ok && sim::writeIntervalsCsv(d, 1000000, outDir + "/intervals_1s.csv");
    ok = ok && sim::writeSenderLogs(d, outDir);
    ok = ok && sim::writeSummaryJson(d, s, outDir + "/summary.json");
    if (!ok) {
      std::fprintf(stderr, "brenso_sim: cannot write into %s: %s\n", outDir.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  std::printf("%s\n", sim::summaryLine(d, s).c_str());
  // The packet count is of media records, made when a frame is produced, so it includes packets
  // later lost or never sent; resent copies add none.
  std::printf("simulated %.1f s in %.2f s of CPU time (%llu media packets)\n",
              sc.duration_us * 1e-6, wall, static_cast<unsigned long long>(d.media.size()));
  return 0;
}
