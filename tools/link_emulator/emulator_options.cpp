/*
 * Turns the command line into an EmulatorOptions and ends the program at the first value it
 * refuses. parseOptions walks the arguments as option and value pairs, keeps the direction
 * settings in the order given, collects timed changes in the schedule, and checks the namespaces
 * and device names last. addLtePattern is a separate step for after parsing, because it needs
 * lteSeed and merges its steps into the schedule already loaded. Errors go through die, so
 * parseOptions has no failure result for its caller to check.
 */
#include "emulator_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link_direction.h"
#include "lte_pattern.h"

namespace linkemu {

// The defaults and limits quoted here are typed by hand and have to follow EmulatorOptions and
// kMaxPacketBytes.
const char kUsage[] =
    "Usage: link_emulator --ns-a NS --ns-b NS [options]\n"
    "Moves IP packets between a TUN device in namespace A (the sender side) and one in namespace "
    "B\n"
    "through an emulated link. NS is a name under /var/run/netns or a path such as\n"
    "/proc/PID/ns/net. \"up\" is A to B, \"down\" is B to A.\n"
    "  --dev-a NAME, --dev-b NAME   TUN device names (default tunA, tunB)\n"
    "  --mtu BYTES                  MTU of both devices (default 1500, at most 1600)\n"
    "  --up SETTINGS, --down SETTINGS, --both SETTINGS\n"
    "                               KEY=VALUE settings, blank- or comma-separated, repeatable:\n"
    "       rate=6M|800k|inf  trace=FILE  queue=300ms|150kB  delay=40ms  jitter=5ms\n"
    "       loss=0.01|1%  ce=20ms|off  outage=2s  reorder=0.01|1%  duplicate=0.01|1%\n"
    "  --lte-pattern SEED           uplink capacity from the built-in LTE-like pattern\n"
    "  --print-pattern S            print the first S seconds of that pattern as a schedule\n"
    "                               (\"SECONDS up rate=BPS\" lines) and exit\n"
    "  --schedule FILE              timed changes: \"SECONDS up|down|both KEY=VALUE ...\" per "
    "line\n"
    "  --control FIFO               read changes (\"up|down|both KEY=VALUE ...\") from a FIFO\n"
    "  --seed N                     seed of loss, jitter, reordering and duplication (default 1)\n"
    "  --log FILE                   per-packet ground truth (CSV)\n"
    "  --interval-log FILE          capacity, throughput and queue per interval (CSV)\n"
    "  --interval-ms MS             interval of that log (default 100)\n"
    "  --summary FILE               the end-of-run summary as KEY=VALUE lines\n"
    "  --duration S                 stop by itself after S seconds\n"
    "  --rt-priority N              SCHED_FIFO priority when permitted (default 50, 0 = none)\n";

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "link_emulator: %s\n", msg.c_str());
  std::exit(2);
}

// Reads errno, so it has to be called before anything else can overwrite the failed call's value.
[[noreturn]] void dieErrno(const std::string& msg) {
  die(msg + ": " + std::strerror(errno));
}

namespace {

// strtoull sets errno on overflow but does not clear it, hence the reset first. "12x" fails
// because end stops at the x, and "" because end never leaves s. A leading minus is refused
// separately, since strtoull would wrap "-1" round to the largest value. *v is written even on
// failure.
bool parseUint(const char* s, uint64_t* v) {
  char* end = nullptr;
  errno = 0;
  *v = std::strtoull(s, &end, 10);
  return end != s && *end == '\0' && errno == 0 && s[0] != '-';
}

}  // namespace

EmulatorOptions parseOptions(int argc, char** argv) {
  EmulatorOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // Apart from help, each option takes exactly one value, so this test can come before the name
    // is looked at.
    if (i + 1 >= argc) die("option " + a + " needs a value (see --help)");
    const char* v = argv[++i];
    std::string error;
    uint64_t n;
    if (a == "--ns-a") {
      o.nsA = v;
    } else if (a == "--ns-b") {
      o.nsB = v;
    } else if (a == "--dev-a") {
      o.devA = v;
    } else if (a == "--dev-b") {
      o.devB = v;
    } else if (a == "--mtu") {
      // The upper bound keeps a full-sized packet within one ring slot of LinkDirection.
      if (!parseUint(v, &n) || n < 576 || n > kMaxPacketBytes)
        die("--mtu must be 576 to " + std::to_string(kMaxPacketBytes));
      o.mtu = static_cast<int>(n);
    } else if (a == "--up" || a == "--down" || a == "--both") {
      int dirs = 0;
      // Dropping the two dashes leaves the direction word itself: "--both" becomes "both".
      parseDirection(a.substr(2), &dirs);
      std::vector<Setting> settings;
      if (!parseSettings(v, &settings, &error)) die(a + ": " + error);
      // Command-line order is kept, and the run applies the settings in that order, so of two
      // rates for one direction the later one is applied last.
      for (Setting& s : settings) o.initial.emplace_back(dirs, std::move(s));
    } else if (a == "--lte-pattern") {
      if (!parseUint(v, &o.lteSeed)) die("--lte-pattern needs a seed (a whole number)");
      o.haveLtePattern = true;
    } else if (a == "--print-pattern") {
      char* end = nullptr;
      o.printPatternS = std::strtod(v, &end);
      if (end == v || *end != '\0' || o.printPatternS <= 0)
        die("--print-pattern needs seconds > 0");
    } else if (a == "--schedule") {
      std::vector<ScheduledSetting> s;
      if (!loadSchedule(v, &s, &error)) die(error);
      // Repeated options add to the schedule instead of replacing it.
      o.schedule.insert(o.schedule.end(), s.begin(), s.end());
    } else if (a == "--control") {
      o.controlPath = v;
    } else if (a == "--seed") {
      if (!parseUint(v, &o.seed)) die("--seed needs a whole number");
    } else if (a == "--log") {
      o.logPath = v;
    } else if (a == "--interval-log") {
      o.intervalPath = v;
    } else if (a == "--interval-ms") {
      if (!parseUint(v, &n) || n < 1 || n > 60000) die("--interval-ms must be 1 to 60000");
      o.intervalMs = static_cast<int>(n);
    } else if (a == "--summary") {
      o.summaryPath = v;
    } else if (a == "--duration") {
      char* end = nullptr;
      o.durationS = std::strtod(v, &end);
      if (end == v || *end != '\0' || o.durationS <= 0) die("--duration needs seconds > 0");
    } else if (a == "--rt-priority") {
      if (!parseUint(v, &n) || n > 99) die("--rt-priority must be 0 to 99");
      o.rtPriority = static_cast<int>(n);
    } else {
      die("unknown option " + a + " (see --help)");
    }
  }
  // Printing the pattern needs no devices, so this mode returns before the namespaces are
  // required.
  if (o.printPatternS > 0) return o;
  if (o.nsA.empty() || o.nsB.empty()) die("--ns-a and --ns-b are required (see --help)");
  // Equal names clash only inside one namespace; the same name in two different namespaces is
  // accepted.
  if (o.devA == o.devB && o.nsA == o.nsB) die("the two devices need different names");
  return o;
}

void addLtePattern(EmulatorOptions* o) {
  // The length passed is 24 hours in nanoseconds; each step becomes a rate change for the up
  // direction alone.
  for (const RateStep& r : ltePattern(o->lteSeed, 24LL * 3600 * 1000000000LL)) {
    ScheduledSetting s;
    s.atNs = r.atNs;
    s.dirs = kUp;
    s.setting.key = SettingKey::Rate;
    s.setting.rateBps = r.rateBps;
    o->schedule.push_back(s);
    if (r.atNs > 24LL * 3600 * 1000000000LL) break;
  }
  // The run walks the schedule by index and needs it in time order. A stable sort keeps equal
  // times in insertion order, so a pattern step is applied after a loaded change due at the same
  // moment.
  std::stable_sort(
      o->schedule.begin(), o->schedule.end(),
      [](const ScheduledSetting& a, const ScheduledSetting& b) { return a.atNs < b.atNs; });
}

}  // namespace linkemu
