/*
 * Moves packets between the two TUN devices through a pair of LinkDirection objects, in one thread
 * around poll. Each pass arms a timer for the earliest thing due, waits, reads new packets into
 * their direction, takes control lines, applies scheduled changes, and writes out what is ready on
 * the opposite device. Link times are monotonic nanoseconds, turned into Unix time only for the
 * logs, through the two clock readings taken in start. run calls start first, because the
 * deadlines, the log times and the schedule all count from startNs_.
 */
#include "emulator_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <ctime>
#include <string>

#include "ipv4.h"
#include "tun_device.h"

namespace linkemu {

namespace {

// Caps what one device may hand over per pass, so that the other direction and due deliveries get
// their turn. Packets left behind keep the descriptor readable, and the next poll returns at once.
constexpr int kReadBurst = 64;

// The same clock as the timerfd, so these values can be armed directly as absolute deadlines.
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

int openHomeNamespace() {
  const int fd = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (fd < 0) dieErrno("cannot open /proc/self/ns/net");
  return fd;
}

// A null result means that this log is off; record and intervalRow test for it.
FILE* openLog(const std::string& path, const char* header) {
  if (path.empty()) return nullptr;
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) dieErrno("cannot write " + path);
  std::fputs(header, f);
  return f;
}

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

}  // namespace

// opt_ is a reference, so the options must outlive the run. Members are initialised in the order
// the class declares them, and homeNs_ has to stay ahead of fdA_ and fdB_, whose initialisers use
// it.
EmulatorRun::EmulatorRun(const EmulatorOptions& o)
    : opt_(o),
      up_(o.seed),
      down_(downSeed(o.seed)),
      homeNs_(openHomeNamespace()),
      fdA_(openTunIn(o.nsA, o.devA, o.mtu, homeNs_)),
      fdB_(openTunIn(o.nsB, o.devB, o.mtu, homeNs_)),
      control_(o.controlPath) {
  log_ = openLog(o.logPath,
                 "enqueue_unix_s,dir,bytes,proto,ecn,dport,ssrc,seq,fate,queue_delay_ms,one_way_ms,"
                 "ce\n");
  interval_ = openLog(o.intervalPath,
                      "unix_s,dir,capacity_kbps,delivered_kbps,queue_bytes,queue_limit_bytes,"
                      "head_wait_ms,drops\n");
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  // Blocked signals stay pending for the signalfd to report; unblocked, their default action would
  // end the process without a summary.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  sigFd_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (sigFd_ < 0 || timerFd_ < 0) dieErrno("signalfd/timerfd");
  setRealTime(o.rtPriority);
}

EmulatorRun::~EmulatorRun() {
  if (log_) std::fclose(log_);
  if (interval_) std::fclose(interval_);
}

void EmulatorRun::run() {
  start();
  while (pollOnce()) {
  }
  const int64_t end = monoNs();
  RunTotals totals{&up_, &down_, &late_, writeErrors_, (end - startNs_) * 1e-9};
  reportSummary(summaryText(totals), opt_.summaryPath);
}

// Reads both clocks back to back as the anchor for unixS, then applies the initial settings at the
// start time itself, before any packet is read.
void EmulatorRun::start() {
  startNs_ = monoNs();
  startRealS_ = realS();
  lastRowNs_ = startNs_;
  for (auto& [dirs, s] : opt_.initial) applyTo(dirs, startNs_, s);
  intervalNs_ = static_cast<int64_t>(opt_.intervalMs) * 1000000;
  nextIntervalNs_ = startNs_ + intervalNs_;
  stopAtNs_ = opt_.durationS > 0 ? startNs_ + static_cast<int64_t>(opt_.durationS * 1e9) : kNever;
  std::fprintf(stderr,
               "link_emulator: %s in %s <-> %s in %s, mtu %d, seed %" PRIu64
               "%s%s, start %.6f\nlink_emulator: ready\n",
               opt_.devA.c_str(), opt_.nsA.c_str(), opt_.devB.c_str(), opt_.nsB.c_str(), opt_.mtu,
               opt_.seed, opt_.haveLtePattern ? ", LTE pattern seed " : "",
               opt_.haveLtePattern ? std::to_string(opt_.lteSeed).c_str() : "", startRealS_);
}

// nextIntervalNs_ is always finite, so the loop wakes at least once per interval even when no
// interval log is written and no packet moves.
int64_t EmulatorRun::nextDeadline() const {
  int64_t deadline =
      std::min<int64_t>({up_.nextEventNs(), down_.nextEventNs(), nextIntervalNs_, stopAtNs_});
  if (nextScheduled_ < opt_.schedule.size())
    deadline = std::min(deadline, startNs_ + opt_.schedule[nextScheduled_].atNs);
  return deadline;
}

// A deadline already past makes an absolute timer fire at once, so late work needs no special
// case.
void EmulatorRun::armTimer(int64_t deadline) {
  itimerspec its{};
  its.it_value.tv_sec = deadline / 1000000000LL;
  its.it_value.tv_nsec = deadline % 1000000000LL;
  timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &its, nullptr);
  armedForNs_ = deadline;
}

bool EmulatorRun::pollOnce() {
  armTimer(nextDeadline());
  pollfd fds[5] = {{fdA_, POLLIN, 0},
                   {fdB_, POLLIN, 0},
                   {timerFd_, POLLIN, 0},
                   {sigFd_, POLLIN, 0},
                   {control_.fd(), POLLIN, 0}};
  const int nfds = control_.fd() >= 0 ? 5 : 4;
  // After EINTR the revents are still zero, so the pass goes on with the timed work alone.
  if (poll(fds, nfds, -1) < 0 && errno != EINTR) dieErrno("poll");
  // Taken before any packet is read, so that time spent on packets does not count as timer
  // lateness.
  if (fds[2].revents & POLLIN) noteTimer(monoNs());
  // Only noted here: the pass still delivers what is due before the loop ends.
  bool stop = (fds[3].revents & POLLIN) != 0;
  if (fds[0].revents & POLLIN) readTun(fdA_, up_, "up");
  if (fds[1].revents & POLLIN) readTun(fdB_, down_, "down");
  // poll reports these two unasked; left unhandled, they would make every later poll return
  // immediately.
  if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP)) die("a TUN device went away");
  if (nfds == 5 && (fds[4].revents & POLLIN)) {
    control_.readLines(
        [this](int dirs, const std::vector<Setting>& settings, const std::string& line) {
          // One time for the whole line, so its settings take effect together in both directions.
          const int64_t now = monoNs();
          for (const Setting& s : settings) applyTo(dirs, now, s);
          std::fprintf(stderr, "link_emulator: %.3f s: control %s\n", (now - startNs_) * 1e-9,
                       line.c_str());
        });
  }
  // Read again after the packets, so that it is not earlier than their enqueue times.
  const int64_t now = monoNs();
  applyDue(now);
  deliver(up_, fdB_, "up", now);
  deliver(down_, fdA_, "down", now);
  if (now >= nextIntervalNs_) {
    // A late pass writes one row for the whole gap: with 100 ms intervals, a row due at 100 ms but
    // reached at 350 ms is followed by one due at 400 ms.
    intervalRow(now);
    while (nextIntervalNs_ <= now) nextIntervalNs_ += intervalNs_;
  }
  return !stop && now < stopAtNs_;
}

// Counts how late the timer fired against the deadline it was armed for.
void EmulatorRun::noteTimer(int64_t now) {
  uint64_t expirations;
  if (read(timerFd_, &expirations, sizeof(expirations)) > 0) late_.add(now - armedForNs_);
}

// The schedule's changes whose time has come, each applied at its own time.
void EmulatorRun::applyDue(int64_t now) {
  while (nextScheduled_ < opt_.schedule.size() &&
         startNs_ + opt_.schedule[nextScheduled_].atNs <= now) {
    const ScheduledSetting& s = opt_.schedule[nextScheduled_++];
    // A change due at 2 s but reached at 2.003 s is still applied as of 2 s.
    applyTo(s.dirs, startNs_ + s.atNs, s.setting);
  }
}

void EmulatorRun::applyTo(int dirs, int64_t now, const Setting& s) {
  if (dirs & kUp) up_.apply(now, s);
  if (dirs & kDown) down_.apply(now, s);
}

// Relies on read returning at once when nothing waits. The buffer exceeds kMaxPacketBytes, so an
// overlong packet shows its excess length and enqueue drops it, where an exact buffer would cut it
// to fit.
void EmulatorRun::readTun(int fd, LinkDirection& dir, const char* name) {
  uint8_t buf[kMaxPacketBytes + 64];
  for (int i = 0; i < kReadBurst; ++i) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) return;
    PacketRecord rec;
    const Fate f = dir.enqueue(monoNs(), buf, static_cast<int>(n), &rec);
    // Drops are logged here and other packets on delivery, so rows follow the order of outcomes,
    // and packets still held at the end have none.
    if (f != Fate::Queued) record(name, rec, buf);
  }
}

// advance comes first because it serves the queue. p points into the ring, so popDelivered has to
// wait until the packet is written and recorded. A failed or short write is counted, not retried.
void EmulatorRun::deliver(LinkDirection& dir, int fd, const char* name, int64_t now) {
  dir.advance(now);
  int len;
  PacketRecord rec;
  while (const uint8_t* p = dir.deliverable(now, &len, &rec)) {
    if (write(fd, p, static_cast<size_t>(len)) != len) ++writeErrors_;
    record(name, rec, p);
    dir.popDelivered();
  }
}

// Offsets come from the monotonic clock, so a wall-clock step during the run does not disturb the
// log.
double EmulatorRun::unixS(int64_t ns) const {
  return startRealS_ + static_cast<double>(ns - startNs_) * 1e-9;
}

void EmulatorRun::record(const char* dir, const PacketRecord& r, const uint8_t* data) {
  if (!log_) return;
  const bool departed = r.fate == Fate::Delivered;
  int port = -1;
  uint32_t ssrc = 0;
  int seq = -1;
  udpFlowOf(data, r.bytes, &port, &ssrc, &seq);
  std::fprintf(log_, "%.6f,%s,%d,%d,%d,%d,%08x,%d,%s,", unixS(r.enqueueNs), dir, r.bytes,
               r.protocol, r.ecn, port, ssrc, seq, fateName(r.fate));
  // Both delays count from arrival: departing after 3 ms and delivered after 43 ms gives 3.000 and
  // 43.000. Drops leave the two fields empty to keep the column count.
  if (departed) {
    std::fprintf(log_, "%.3f,%.3f,%d\n", (r.departNs - r.enqueueNs) * 1e-6,
                 (r.deliverNs - r.enqueueNs) * 1e-6, r.ce ? 1 : 0);
  } else {
    std::fputs(",,0\n", log_);
  }
}

// The statistics are running totals, so each row shows the difference from the last one over the
// time really elapsed: 75000 bytes in 0.1 s is 6000 kbit/s. An unlimited rate shows as -1.
void EmulatorRun::intervalRow(int64_t now) {
  if (!interval_) return;
  const double periodS = (now - lastRowNs_) * 1e-9;
  lastRowNs_ = now;
  struct Row {
    const char* name;
    LinkDirection* d;
    double* lastCap;
    int64_t* lastBytes;
    int64_t* lastDrops;
  } rows[] = {{"up", &up_, &lastCapUp_, &lastBytesUp_, &lastDropsUp_},
              {"down", &down_, &lastCapDown_, &lastBytesDown_, &lastDropsDown_}};
  for (Row& r : rows) {
    const DirectionStats& s = r.d->stats();
    const bool unlimited = r.d->capacityNowBps(now) < 0;
    const double capKbps = unlimited ? -1 : (s.capacityBytes - *r.lastCap) * 8 / periodS / 1000;
    const double delKbps = (s.bytesDelivered - *r.lastBytes) * 8 / periodS / 1000;
    const int64_t drops = s.droppedLoss + s.droppedQueue;
    std::fprintf(interval_, "%.3f,%s,%.1f,%.1f,%" PRId64 ",%" PRId64 ",%.3f,%" PRId64 "\n",
                 unixS(now), r.name, capKbps, delKbps, r.d->queueBytes(), r.d->queueLimitBytes(),
                 r.d->headWaitNs(now) * 1e-6, drops - *r.lastDrops);
    *r.lastCap = s.capacityBytes;
    *r.lastBytes = s.bytesDelivered;
    *r.lastDrops = drops;
  }
  std::fflush(interval_);
  if (log_) std::fflush(log_);
}

}  // namespace linkemu
