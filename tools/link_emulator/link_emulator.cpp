// Emulates a bottleneck link between two network namespaces: one TUN device in each, IP packets
// read from one device cross a LinkDirection and are written to the other, so addresses are kept
// and every protocol meets the same queue. Runs until SIGINT/SIGTERM (or --duration), then prints
// a summary.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ipv4.h"
#include "link_direction.h"
#include "link_settings.h"
#include "lte_pattern.h"

using namespace linkemu;

namespace {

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

// Upper bound on packets taken from one device per wake-up, so a flood on one side cannot hold up
// the other direction, the timer or deliveries. What is left stays readable and makes the next
// poll return at once.
constexpr int kReadBurst = 64;
constexpr int kLateBins = 100000;  // 1 us bins for timer lateness, up to 100 ms

// The timerfd in main runs on this same clock, so these values serve directly as absolute
// deadlines and are untouched by changes to the wall clock.
int64_t monoNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double realS() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

struct Options {
  std::string nsA, nsB, devA = "tunA", devB = "tunB";
  int mtu = 1500;
  // The int is a mask of kUp and kDown. Entries keep command-line order, so when a key is given
  // twice the later value is applied last.
  std::vector<std::pair<int, Setting>> initial;
  std::vector<ScheduledSetting> schedule;
  std::string controlPath, logPath, intervalPath, summaryPath;
  uint64_t seed = 1;
  bool haveLtePattern = false;
  uint64_t lteSeed = 0;
  double durationS = 0;
  // A value above 0 selects print mode, in which no device is opened.
  double printPatternS = 0;
  int rtPriority = 50;
  int intervalMs = 100;
};

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "link_emulator: %s\n", msg.c_str());
  std::exit(2);
}

// Reads errno itself, so it must follow the failed call before anything else can overwrite errno.
[[noreturn]] void dieErrno(const std::string& msg) {
  die(msg + ": " + std::strerror(errno));
}

// Accepts a whole decimal number only: "12x" fails because end stops at the x, "" because end
// equals s, and an overflow because errno is set. *v is written even when the result is false.
bool parseUint(const char* s, uint64_t* v) {
  char* end = nullptr;
  errno = 0;
  *v = std::strtoull(s, &end, 10);
  // The check for a minus sign is needed because strtoull accepts "-1" and wraps it to
  // 18446744073709551615 without an error.
  return end != s && *end == '\0' && errno == 0 && s[0] != '-';
}

// Exits through die on the first bad option, so a returned Options has passed the checks here.
// Repeated single-value options overwrite each other, while direction settings and schedule files
// accumulate.
Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // Help is handled above because it is the only option without a value; from here on arguments
    // are consumed in pairs.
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
      // The range is tested on the 64-bit value before the cast to int. The upper limit matters
      // because readTun sizes its packet buffer from the same constant.
      if (!parseUint(v, &n) || n < 576 || n > kMaxPacketBytes)
        die("--mtu must be 576 to " + std::to_string(kMaxPacketBytes));
      o.mtu = static_cast<int>(n);
    } else if (a == "--up" || a == "--down" || a == "--both") {
      int dirs = 0;
      // Dropping the two dashes leaves up, down or both, the words from which parseDirection makes
      // the mask.
      parseDirection(a.substr(2), &dirs);
      std::vector<Setting> settings;
      if (!parseSettings(v, &settings, &error)) die(a + ": " + error);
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
  // Print mode returns before the namespace checks, as it needs neither namespace.
  if (o.printPatternS > 0) return o;
  if (o.nsA.empty() || o.nsB.empty()) die("--ns-a and --ns-b are required (see --help)");
  // Equal names are fine in different namespaces, for instance tun0 on both sides; they clash only
  // when the namespace is shared.
  if (o.devA == o.devB && o.nsA == o.nsB) die("the two devices need different names");
  return o;
}

// A slash marks a path, which is kept: "/proc/42/ns/net" stays as it is, while "blue" becomes
// "/var/run/netns/blue".
std::string nsPath(const std::string& ns) {
  return ns.find('/') != std::string::npos ? ns : "/var/run/netns/" + ns;
}

// Creates a TUN device in namespace ns, with the given MTU and up, and returns its descriptor.
// The device lives in that namespace for as long as the descriptor is open.
int openTunIn(const std::string& ns, const std::string& dev, int mtu, int homeNs) {
  const int nsFd = open(nsPath(ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd < 0) dieErrno("cannot open namespace " + nsPath(ns));
  // TUN creation and interface ioctls act on the namespace the thread is in, so it has to switch
  // before the device is made. The handle is not needed once inside.
  if (setns(nsFd, CLONE_NEWNET) != 0) dieErrno("cannot enter namespace " + ns);
  close(nsFd);
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) dieErrno("cannot open /dev/net/tun");
  ifreq ifr{};
  // IFF_TUN gives packets without an Ethernet header, and IFF_NO_PI leaves out the four-byte
  // prefix, so each read and write starts directly at the IP header.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", dev.c_str());
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) dieErrno("cannot create TUN device " + dev + " in " + ns);
  // This socket carries no traffic; it is only a handle for the interface ioctls. A socket belongs
  // to the namespace it was created in, so it must be opened before the return to homeNs.
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) dieErrno("socket");
  ifreq req{};
  std::snprintf(req.ifr_name, IFNAMSIZ, "%s", dev.c_str());
  req.ifr_mtu = mtu;
  if (ioctl(sock, SIOCSIFMTU, &req) != 0) dieErrno("cannot set the MTU of " + dev);
  // The current flags are read first so that IFF_UP is added to them instead of replacing them.
  // This overwrites the MTU in the shared union of req, which is harmless since the MTU is already
  // set.
  if (ioctl(sock, SIOCGIFFLAGS, &req) != 0) dieErrno("cannot read the flags of " + dev);
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
  if (ioctl(sock, SIOCSIFFLAGS, &req) != 0) dieErrno("cannot bring " + dev + " up");
  close(sock);
  // The descriptor stays tied to its device after the switch back, so the main loop can serve both
  // devices from the starting namespace.
  if (setns(homeNs, CLONE_NEWNET) != 0) dieErrno("cannot return to the starting namespace");
  return fd;
}

// These words form the fate column of the packet log. Fate::Queued falls to the default, and
// readTun does not record packets with that fate.
const char* fateName(Fate f) {
  switch (f) {
    case Fate::Delivered:
      return "delivered";
    case Fate::DroppedLoss:
      return "lost";
    case Fate::DroppedQueue:
      return "queue_drop";
    default:
      return "queued";
  }
}

// State of one run, driven by the loop in main. Packets read from fdA go through up and are
// written to fdB; those from fdB go through down to fdA.
struct Run {
  Options opt;
  LinkDirection up, down;
  int fdA = -1, fdB = -1;
  int64_t startNs = 0;
  double startRealS = 0;
  FILE* log = nullptr;
  FILE* interval = nullptr;
  // Histogram of timer lateness, one bin per microsecond. The last bin also takes everything
  // later, while lateMaxNs keeps the exact maximum.
  std::vector<int64_t> late = std::vector<int64_t>(kLateBins, 0);
  int64_t lateCount = 0, lateMaxNs = 0, writeErrors = 0;
  int64_t lastRowNs = 0;
  // Running totals as they stood at the previous interval row; intervalRow subtracts them to get
  // the figures for one interval.
  double lastCapUp = 0, lastCapDown = 0;
  int64_t lastBytesUp = 0, lastBytesDown = 0, lastDropsUp = 0, lastDropsDown = 0;

  // The down seed is derived from the up seed by a multiplication and an offset, so one --seed
  // fixes both directions without giving them the same seed. With seed 0, up gets 0 and down gets
  // 1.
  explicit Run(const Options& o) : opt(o), up(o.seed), down(o.seed * 0x9e3779b97f4a7c15ULL + 1) {}

  // Maps monotonic time to Unix time through the pair of clocks sampled at the start, so a
  // wall-clock step during the run leaves the log continuous. With a start at 1000.0 s, a moment
  // 250 ms later gives 1000.25.
  double unixS(int64_t ns) const { return startRealS + static_cast<double>(ns - startNs) * 1e-9; }

  // Writes one CSV row once the fate of a packet is known, so drops appear at arrival and
  // deliveries at delivery, and rows need not be in enqueue order. data must still hold the
  // packet, because the flow fields are read from it.
  void record(const char* dir, const PacketRecord& r, const uint8_t* data) {
    if (!log) return;
    const bool departed = r.fate == Fate::Delivered;
    // These defaults go into the row for packets in which udpFlowOf finds nothing to fill in.
    int port = -1;
    uint32_t ssrc = 0;
    int seq = -1;
    udpFlowOf(data, r.bytes, &port, &ssrc, &seq);
    std::fprintf(log, "%.6f,%s,%d,%d,%d,%d,%08x,%d,%s,", unixS(r.enqueueNs), dir, r.bytes,
                 r.protocol, r.ecn, port, ssrc, seq, fateName(r.fate));
    if (departed) {
      // Both delays count from the enqueue time: a packet that departs after 12 ms and is
      // delivered after 52 ms gives 12.000 and 52.000.
      std::fprintf(log, "%.3f,%.3f,%d\n", (r.departNs - r.enqueueNs) * 1e-6,
                   (r.deliverNs - r.enqueueNs) * 1e-6, r.ce ? 1 : 0);
    } else {
      // Leaves both delay columns empty and writes 0 for ce, so the row still has the twelve
      // columns of the header.
      std::fputs(",,0\n", log);
    }
  }

  void applyTo(int dirs, int64_t now, const Setting& s) {
    if (dirs & kUp) up.apply(now, s);
    if (dirs & kDown) down.apply(now, s);
  }

  // The descriptor is non-blocking, so an empty device makes read return -1 and ends the burst
  // early.
  void readTun(int fd, LinkDirection& dir, const char* name) {
    uint8_t buf[kMaxPacketBytes + 64];
    for (int i = 0; i < kReadBurst; ++i) {
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) return;
      PacketRecord rec;
      // The clock is read for each packet, so packets of one burst keep separate arrival times. A
      // fate other than Queued is final and logged here; queued packets are logged by deliver.
      const Fate f = dir.enqueue(monoNs(), buf, static_cast<int>(n), &rec);
      if (f != Fate::Queued) record(name, rec, buf);
    }
  }

  // Brings the direction up to now, then writes out what is due. fd is the device on the far side,
  // not the one the packets came from.
  void deliver(LinkDirection& dir, int fd, const char* name, int64_t now) {
    dir.advance(now);
    int len;
    PacketRecord rec;
    while (const uint8_t* p = dir.deliverable(now, &len, &rec)) {
      // A failed or short write is counted and the packet is still popped, so one refused packet
      // cannot block those behind it.
      if (write(fd, p, static_cast<size_t>(len)) != len) ++writeErrors;
      record(name, rec, p);
      // Popping comes last because p points at the packet that both write and record still read.
      dir.popDelivered();
    }
  }

  void intervalRow(int64_t now) {
    if (!interval) return;
    // Uses the time really elapsed since the last row, not the nominal interval, so a late row
    // still shows correct rates. It is above zero because main calls this only after nextInterval
    // has passed.
    const double periodS = (now - lastRowNs) * 1e-9;
    lastRowNs = now;
    // Holds pointers to the saved totals so that one loop body can both read and update them for
    // either direction.
    struct Row {
      const char* name;
      LinkDirection* d;
      double* lastCap;
      int64_t* lastBytes;
      int64_t* lastDrops;
    } rows[] = {{"up", &up, &lastCapUp, &lastBytesUp, &lastDropsUp},
                {"down", &down, &lastCapDown, &lastBytesDown, &lastDropsDown}};
    for (Row& r : rows) {
      const DirectionStats& s = r.d->stats();
      // A negative capacity means unlimited and is logged as -1. The test looks at the rate at
      // this moment and decides for the whole interval.
      const bool unlimited = r.d->capacityNowBps(now) < 0;
      // Bytes over the period become kbit/s: 75000 bytes of capacity in 0.1 s give 75000 * 8 / 0.1
      // / 1000 = 6000.
      const double capKbps = unlimited ? -1 : (s.capacityBytes - *r.lastCap) * 8 / periodS / 1000;
      const double delKbps = (s.bytesDelivered - *r.lastBytes) * 8 / periodS / 1000;
      const int64_t drops = s.droppedLoss + s.droppedQueue;
      std::fprintf(interval, "%.3f,%s,%.1f,%.1f,%" PRId64 ",%" PRId64 ",%.3f,%" PRId64 "\n",
                   unixS(now), r.name, capKbps, delKbps, r.d->queueBytes(), r.d->queueLimitBytes(),
                   r.d->headWaitNs(now) * 1e-6, drops - *r.lastDrops);
      *r.lastCap = s.capacityBytes;
      *r.lastBytes = s.bytesDelivered;
      *r.lastDrops = drops;
    }
    // Flushing lets both logs be followed up to this row while the run goes on.
    std::fflush(interval);
    if (log) std::fflush(log);
  }

  // Walks the bins until the wanted rank is reached and returns that bin's upper edge, so lateness
  // below 1 us counts as 1000 ns. With no samples it returns 0.
  int64_t latePercentileNs(double p) const {
    if (lateCount == 0) return 0;
    // The added fraction rounds the rank up: for p 0.5 and 5 samples, 2.5 + 0.999999 is cut to 3,
    // the third smallest.
    int64_t rank = static_cast<int64_t>(p * lateCount + 0.999999), seen = 0;
    for (int b = 0; b < kLateBins; ++b) {
      seen += late[static_cast<size_t>(b)];
      if (seen >= rank) return (b + 1) * 1000LL;
    }
    return kLateBins * 1000LL;
  }

  // Builds the text once so that stderr and the optional file get identical lines. CPU time covers
  // the whole process including setup, while the wall time counts from startNs.
  void summary(int64_t now) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double cpuS = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
                        ru.ru_stime.tv_usec * 1e-6;
    const double wallS = (now - startNs) * 1e-9;
    std::string out;
    char line[256];
    // Appends a copy to out, so callers may pass a key from a temporary string.
    auto add = [&](const char* key, double v, const char* fmt = "%.3f") {
      char val[64];
      std::snprintf(val, sizeof(val), fmt, v);
      std::snprintf(line, sizeof(line), "%s=%s\n", key, val);
      out += line;
    };
    add("duration_s", wallS);
    for (int i = 0; i < 2; ++i) {
      const LinkDirection& d = i == 0 ? up : down;
      const std::string p = i == 0 ? "up." : "down.";
      const DirectionStats& s = d.stats();
      add((p + "packets_in").c_str(), static_cast<double>(s.packetsIn), "%.0f");
      add((p + "packets_delivered").c_str(), static_cast<double>(s.packetsDelivered), "%.0f");
      add((p + "dropped_loss").c_str(), static_cast<double>(s.droppedLoss), "%.0f");
      add((p + "dropped_queue").c_str(), static_cast<double>(s.droppedQueue), "%.0f");
      add((p + "ce_marked").c_str(), static_cast<double>(s.ceMarked), "%.0f");
      add((p + "reordered").c_str(), static_cast<double>(s.reordered), "%.0f");
      add((p + "duplicated").c_str(), static_cast<double>(s.duplicated), "%.0f");
      const double capMbps = s.capacityBytes * 8 / wallS / 1e6;
      const double delMbps = static_cast<double>(s.bytesDelivered) * 8 / wallS / 1e6;
      // Without counted capacity there is nothing to compare with, so capacity and utilisation are
      // -1, which also avoids a division by zero. With 75 MB of capacity and 60 MB delivered in
      // 100 s the lines show 6, 4.8 and 0.8.
      add((p + "capacity_mbps").c_str(), s.capacityBytes > 0 ? capMbps : -1);
      add((p + "delivered_mbps").c_str(), delMbps);
      add((p + "utilisation").c_str(), s.capacityBytes > 0 ? delMbps / capMbps : -1);
      add((p + "qdelay_p50_ms").c_str(), s.queueDelay.percentileNs(0.5) * 1e-6, "%.1f");
      add((p + "qdelay_p95_ms").c_str(), s.queueDelay.percentileNs(0.95) * 1e-6, "%.1f");
      add((p + "qdelay_max_ms").c_str(), s.queueDelay.maxNs() * 1e-6, "%.1f");
    }
    // Percentiles are bin edges but the maximum is exact, so a single wake-up 300 ns late prints a
    // p50 of 1 and a maximum of 0.
    add("timer_late_p50_us", latePercentileNs(0.5) * 1e-3, "%.0f");
    add("timer_late_p99_us", latePercentileNs(0.99) * 1e-3, "%.0f");
    add("timer_late_max_us", lateMaxNs * 1e-3, "%.0f");
    add("write_errors", static_cast<double>(writeErrors), "%.0f");
    add("cpu_s", cpuS);
    add("cpu_percent", wallS > 0 ? 100 * cpuS / wallS : 0, "%.2f");
    std::fprintf(stderr, "link_emulator: summary\n%s", out.c_str());
    if (!opt.summaryPath.empty()) {
      FILE* f = std::fopen(opt.summaryPath.c_str(), "w");
      if (f) {
        std::fputs(out.c_str(), f);
        std::fclose(f);
      }
    }
  }
};

void setRealTime(int priority) {
  // A loaded machine otherwise delays our wake-ups by tens of milliseconds; with 1 ns of timer
  // slack and a real-time priority the deadlines hold to well under a millisecond.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // Priority 0 keeps normal scheduling; the timer slack set above still applies.
  if (priority <= 0) return;
  sched_param sp{};
  sp.sched_priority = priority;
  // A refusal is only a warning: the run goes on with normal scheduling and without locked memory.
  if (sched_setscheduler(0, SCHED_FIFO, &sp) != 0) {
    std::fprintf(stderr,
                 "link_emulator: no real-time priority (%s); timing may suffer under load\n",
                 std::strerror(errno));
    return;
  }
  // Locks present and future pages in memory, since waiting for a page to be brought back would
  // delay a wake-up whatever the priority.
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
    std::fprintf(stderr, "link_emulator: mlockall failed (%s)\n", std::strerror(errno));
}

}  // namespace

// Everything that can fail in setup comes before the start time is taken, so schedule offsets and
// the duration count from the moment the emulator is ready.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Options opt = parseOptions(argc, argv);
  if (opt.printPatternS > 0) {
    if (!opt.haveLtePattern) die("--print-pattern needs --lte-pattern SEED");
    const int64_t span = static_cast<int64_t>(opt.printPatternS * 1e9);
    std::printf("# LTE-like pattern, seed %" PRIu64 "\n", opt.lteSeed);
    for (const RateStep& r : ltePattern(opt.lteSeed, span)) {
      // Steps at or beyond the requested span are cut off; with 10 s, a step at exactly 10 s is
      // not printed.
      if (r.atNs >= span) break;
      std::printf("%.3f up rate=%.0f\n", r.atNs * 1e-9, r.rateBps);
    }
    return 0;
  }
  if (opt.haveLtePattern) {
    // Turns a day of pattern steps into ordinary scheduled rate changes for the up direction, so
    // the main loop needs no special case. After the last step the rate stays until something else
    // changes it.
    for (const RateStep& r : ltePattern(opt.lteSeed, 24LL * 3600 * 1000000000LL)) {
      ScheduledSetting s;
      s.atNs = r.atNs;
      s.dirs = kUp;
      s.setting.key = SettingKey::Rate;
      s.setting.rateBps = r.rateBps;
      opt.schedule.push_back(s);
      if (r.atNs > 24LL * 3600 * 1000000000LL) break;
    }
    // The loop looks only at the next entry, so pattern and file entries must be merged by time.
    // The stable sort keeps file entries, which were added first, ahead of pattern steps at the
    // same time, so the pattern's rate is applied last.
    std::stable_sort(
        opt.schedule.begin(), opt.schedule.end(),
        [](const ScheduledSetting& a, const ScheduledSetting& b) { return a.atNs < b.atNs; });
  }

  // Must be opened before the first switch, as it is the handle openTunIn uses to come back.
  const int homeNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (homeNs < 0) dieErrno("cannot open /proc/self/ns/net");
  Run run(opt);
  run.fdA = openTunIn(opt.nsA, opt.devA, opt.mtu, homeNs);
  run.fdB = openTunIn(opt.nsB, opt.devB, opt.mtu, homeNs);

  int controlFd = -1;
  if (!opt.controlPath.empty()) {
    // Opened read-write so the FIFO never reports end-of-file when a writer closes it.
    controlFd = open(opt.controlPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (controlFd < 0) dieErrno("cannot open control FIFO " + opt.controlPath);
  }
  if (!opt.logPath.empty()) {
    run.log = std::fopen(opt.logPath.c_str(), "w");
    if (!run.log) dieErrno("cannot write " + opt.logPath);
    std::fputs(
        "enqueue_unix_s,dir,bytes,proto,ecn,dport,ssrc,seq,fate,queue_delay_ms,one_way_ms,ce\n",
        run.log);
  }
  if (!opt.intervalPath.empty()) {
    run.interval = std::fopen(opt.intervalPath.c_str(), "w");
    if (!run.interval) dieErrno("cannot write " + opt.intervalPath);
    std::fputs(
        "unix_s,dir,capacity_kbps,delivered_kbps,queue_bytes,queue_limit_bytes,head_wait_ms,"
        "drops\n",
        run.interval);
  }

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  // Blocking the signals stops their default action from killing the process before the summary;
  // they arrive as readable data on sigFd instead.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int sigFd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  const int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (sigFd < 0 || timerFd < 0) dieErrno("signalfd/timerfd");
  // Runs after the devices and log files are set up, so that work is not done at real-time
  // priority.
  setRealTime(opt.rtPriority);

  // The two clocks are read back to back because unixS relies on them naming the same instant.
  run.startNs = monoNs();
  run.startRealS = realS();
  run.lastRowNs = run.startNs;
  // Applied before the loop reads its first packet, so no packet meets the default settings where
  // an option replaced them.
  for (auto& [dirs, s] : opt.initial) run.applyTo(dirs, run.startNs, s);
  size_t nextScheduled = 0;
  const int64_t intervalNs = static_cast<int64_t>(opt.intervalMs) * 1000000;
  int64_t nextInterval = run.startNs + intervalNs;
  // kNever lets the deadline calculation include stopAt without a special case when no duration
  // was given.
  const int64_t stopAt =
      opt.durationS > 0 ? run.startNs + static_cast<int64_t>(opt.durationS * 1e9) : kNever;
  std::fprintf(stderr,
               "link_emulator: %s in %s <-> %s in %s, mtu %d, seed %" PRIu64
               "%s%s, start %.6f\nlink_emulator: ready\n",
               opt.devA.c_str(), opt.nsA.c_str(), opt.devB.c_str(), opt.nsB.c_str(), opt.mtu,
               opt.seed, opt.haveLtePattern ? ", LTE pattern seed " : "",
               opt.haveLtePattern ? std::to_string(opt.lteSeed).c_str() : "", run.startRealS);

  std::string controlBuf;
  int64_t armedFor = kNever;
  bool stop = false;
  // Each pass arms the timer for the earliest deadline, waits, takes in packets and changes, and
  // then delivers what is due. Arrivals and deliveries can both move the next event, so the
  // deadline is worked out anew every time.
  while (!stop) {
    int64_t deadline =
        std::min<int64_t>({run.up.nextEventNs(), run.down.nextEventNs(), nextInterval, stopAt});
    if (nextScheduled < opt.schedule.size())
      deadline = std::min(deadline, run.startNs + opt.schedule[nextScheduled].atNs);
    // The zero interval makes the timer one-shot. An absolute deadline already in the past fires
    // at once, so an event that fell due during the last pass is not missed. For example,
    // 12345678901 ns becomes 12 s and 345678901 ns.
    itimerspec its{};
    its.it_value.tv_sec = deadline / 1000000000LL;
    its.it_value.tv_nsec = deadline % 1000000000LL;
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &its, nullptr);
    armedFor = deadline;

    // The checks below use these positions. The control entry is last so that nfds can leave it
    // out when there is no FIFO.
    pollfd fds[5] = {{run.fdA, POLLIN, 0},
                     {run.fdB, POLLIN, 0},
                     {timerFd, POLLIN, 0},
                     {sigFd, POLLIN, 0},
                     {controlFd, POLLIN, 0}};
    const int nfds = controlFd >= 0 ? 5 : 4;
    // A wait interrupted by a signal is not an error: revents are still zero, so the pass goes on
    // with nothing ready.
    if (poll(fds, nfds, -1) < 0 && errno != EINTR) dieErrno("poll");
    // Taken straight after poll so that the lateness measured below does not include packet
    // handling.
    int64_t now = monoNs();
    if (fds[2].revents & POLLIN) {
      uint64_t expirations;
      if (read(timerFd, &expirations, sizeof(expirations)) > 0) {
        const int64_t lateNs = now - armedFor;
        int64_t b = lateNs < 0 ? 0 : lateNs / 1000;
        if (b >= kLateBins) b = kLateBins - 1;
        ++run.late[static_cast<size_t>(b)];
        ++run.lateCount;
        run.lateMaxNs = std::max(run.lateMaxNs, lateNs);
      }
    }
    // Only sets the flag; the rest of the pass still runs, so packets due by now are delivered
    // before the summary.
    if (fds[3].revents & POLLIN) stop = true;
    if (fds[0].revents & POLLIN) run.readTun(run.fdA, run.up, "up");
    if (fds[1].revents & POLLIN) run.readTun(run.fdB, run.down, "down");
    if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP)) die("a TUN device went away");
    if (nfds == 5 && (fds[4].revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = read(controlFd, buf, sizeof(buf));
      // A read may end in the middle of a line, so text waits in controlBuf for its newline: "up
      // rate=6" followed by "M" and a newline is parsed as one line.
      if (n > 0) controlBuf.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = controlBuf.find('\n')) != std::string::npos) {
        const std::string line = controlBuf.substr(0, nl);
        controlBuf.erase(0, nl + 1);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        int dirs;
        std::vector<Setting> settings;
        std::string error;
        // The whole line is parsed before anything is applied, so a refused line changes nothing.
        if (!parseControl(line, &dirs, &settings, &error)) {
          std::fprintf(stderr, "link_emulator: control '%s' refused: %s\n", line.c_str(),
                       error.c_str());
          continue;
        }
        // Taken again for each accepted line, so a change counts from when it is applied and not
        // from the wake-up.
        now = monoNs();
        for (const Setting& s : settings) run.applyTo(dirs, now, s);
        std::fprintf(stderr, "link_emulator: %.3f s: control %s\n", (now - run.startNs) * 1e-9,
                     line.c_str());
      }
    }
    // Read again because packets enqueued in this pass carry later times than the value taken
    // after poll.
    now = monoNs();
    // Applies all entries that are due, before deliver advances the directions to now and past the
    // moment of the change.
    while (nextScheduled < opt.schedule.size() &&
           run.startNs + opt.schedule[nextScheduled].atNs <= now) {
      const ScheduledSetting& s = opt.schedule[nextScheduled++];
      // Uses the planned time instead of now, so a late wake-up does not shift the schedule: with
      // a start at 10 s, an entry at 2.5 s handled at 12.5003 s still counts from 12.5 s.
      run.applyTo(s.dirs, run.startNs + s.atNs, s.setting);
    }
    run.deliver(run.up, run.fdB, "up", now);
    run.deliver(run.down, run.fdA, "down", now);
    // After a long delay one row covers the whole gap and the missed slots are skipped, which
    // keeps rows on the original grid. With 100 ms intervals, a row due at 300 ms but written at
    // 520 ms is followed by one at 600 ms.
    if (now >= nextInterval) {
      run.intervalRow(now);
      while (nextInterval <= now) nextInterval += intervalNs;
    }
    if (now >= stopAt) stop = true;
  }
  const int64_t end = monoNs();
  run.summary(end);
  if (run.log) std::fclose(run.log);
  if (run.interval) std::fclose(run.interval);
  return 0;
}
