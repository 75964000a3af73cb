// stream_sink: stands in for the decoders behind the receiver's forwarding ports. It counts what
// arrives on each port and measures one-way delay from the stamp the camera emulator writes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sink_loop.h"
#include "sink_options.h"
#include "stream_stats.h"
#include "tool_args.h"
#include "udp_sockets.h"

namespace {

// Receives the forwarded RTP streams on a row of UDP ports and reports, without decoding them,
// what arrived, what was lost and how long it took. main opens one listener per port, then the
// output files, and hands two callbacks to the sink loop: drain moves waiting datagrams from a
// socket into that port's statistics, and printInterval takes the interval's figures out for the
// live line and the CSV. After the loop comes one more drain, then printSummary with the totals.
// The statistics and the two log handles are shared without a lock, so draining and printing must
// not run at the same time.
std::atomic<bool> stopRequested{false};

// Only sets the flag, since printing or closing files is not allowed inside a signal handler; the
// flag is handed to the sink loop, and main does the final work after that loop returns.
void onSignal(int) {
  stopRequested = true;
}

const char* kUsage =
    "Usage: stream_sink [options]\n"
    "Listens on the receiver's forwarding ports (port = base + 2 x k, k = 0 .. count-1) and\n"
    "reports per stream: packets, bytes, bit rate, frames (marker bits), loss from sequence\n"
    "gaps (16-bit wrap aware), reordering, duplicates and the one-way delay taken from the\n"
    "camera emulator's stamp in each payload (p50/p95/max). Packets without a valid stamp are\n"
    "counted but not used for delay. By frame (from the stamp's frame number, packet count and\n"
    "key-frame flag): frames counted from the first to the newest seen, complete, in time\n"
    "(complete within the deadline of capture), decodable (in time, and every frame since the\n"
    "last key frame in time) and frame delay (capture to the last packet) p50/p95.\n"
    "\n"
    "  --addr IP            address to listen on (default 127.0.0.1)\n"
    "  --base-port N        first port (default 30130)\n"
    "  --count N            number of ports, 1..64 (default 6)\n"
    "  --port-step N        distance between ports (default 2)\n"
    "  --duration S         stop after S seconds (default 0: run until SIGINT or SIGTERM)\n"
    "  --csv FILE           per-second rows, one per active stream, with a header line\n"
    "  --summary-csv FILE   the end-of-run table as CSV, one row per port\n"
    "  --packet-log FILE    one CSV row per stamped packet: port,seq,arrival_unix_s,frame,\n"
    "                       delay_ms\n"
    "  --frame-log FILE     one CSV row per frame as it is closed: port,frame,key,\n"
    "                       capture_unix_s,complete,delay_ms,in_time,decodable\n"
    "  --deadline MS        frame deadline after capture (default 300)\n"
    "  --quiet              no live lines, only the summary\n"
    "  --help               this text\n"
    "\n"
    "Standard output: once a second one line (flushed) with a group per active port:\n"
    "  t=SECONDS | PORT pkts=N kbps=R fps=F lost=N reord=N dup=N p50=MS p95=MS max=MS | ...\n"
    "and at the end a summary table with one row per port.\n"
    "CSV columns: time_s,port,ssrc,packets,bytes,bitrate_bps,frames,lost,reordered,duplicates,\n"
    "no_stamp,delay_p50_ms,delay_p95_ms,delay_max_ms\n"
    "(lost per second is the change of the loss count: a packet that arrives late after its\n"
    "gap was counted makes it negative; the totals in the summary are exact)\n"
    "Exit status: 0 after a normal stop, 2 for a bad command line or a failed set-up.\n";

int usageError(const std::string& message) {
  return tools::usageError("stream_sink", message);
}

// Returns -1 when the options are fine, otherwise the exit status.
int parseOptions(int argc, char** argv, tools::SinkOptions* o) {
  // A status of 0 or more ends the program with that exit code. The null argument is the place
  // where video_sink passes a handler for options of its own; this tool has none.
  const int status = tools::readSinkOptions(argc, argv, "stream_sink", kUsage, o, nullptr);
  if (status >= 0) return status;
  // Runs only after all options are read; an empty text means that the options were accepted.
  std::string error = tools::finishSinkOptions(o);
  if (!error.empty()) return usageError(error);
  return -1;
}

// One forwarding port: its socket, -1 until the listener is open, and the statistics that drain
// fills and the two print functions read.
struct Port {
  int fd = -1;
  int port = 0;
  tools::StreamStats stats;
};

// These two are globals because their writers, drain and the frame callback set in openPorts, are
// not given an Outputs. Null means that the log was not asked for, so each writer tests for it;
// ~Outputs closes both.
std::FILE* packetLog = nullptr;  // --packet-log
std::FILE* frameLog = nullptr;   // --frame-log

double ms(uint64_t us) {
  return static_cast<double>(us) / 1000.0;
}

void drain(Port& p) {
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
  uint8_t buffer[65536];
  uint64_t arrival_us = 0;
  // Bounded, so that one busy port cannot starve the others.
  for (int i = 0; i < 256; ++i) {
    ssize_t n = tools::receiveStamped(p.fd, buffer, sizeof(buffer), &arrival_us);
    // A negative result ends the pass. An empty datagram gives 0, which is not an end, and is
    // still counted by onPacket.
    if (n < 0) return;
    tools::PacketFigures f;
    p.stats.onPacket(buffer, static_cast<size_t>(n), arrival_us, &f);
    // Without a stamp there is no frame number or delay to log, so such a packet shows up in the
    // statistics alone.
    if (packetLog != nullptr && f.stamped) {
      std::fprintf(packetLog, "%d,%u,%.6f,%u,%.3f\n", p.port, f.seq,
                   static_cast<double>(arrival_us) / 1e6, f.frame, ms(f.delay_us));
    }
  }
}

// Takes each port's figures for the interval and writes them as one group of the live line and one
// CSV row. t is the time in seconds that stands in both.
void printInterval(double t, std::vector<std::unique_ptr<Port>>& ports, bool quiet,
                   std::FILE* csv) {
  std::string line;
  char buf[512];
  std::snprintf(buf, sizeof(buf), "t=%.1f", t);
  line = buf;
  bool any = false;
  for (auto& p : ports) {
    tools::IntervalFigures f;
    // Called before the active test and also with --quiet, so taking the interval does not depend
    // on what is printed.
    p->stats.takeInterval(&f);
    if (!p->stats.active()) continue;
    any = true;
    // The interval is taken as one second, so bytes become a rate without a division by time:
    // 250000 bytes give 2000 kbps, and 2000000 in the CSV's bit/s column.
    double kbps = static_cast<double>(f.bytes) * 8.0 / 1000.0;
    std::snprintf(buf, sizeof(buf),
                  " | %d pkts=%" PRIu64 " kbps=%.0f fps=%" PRIu64 " lost=%" PRId64 " reord=%" PRIu64
                  " dup=%" PRIu64 " p50=%.2f p95=%.2f max=%.2f",
                  p->port, f.packets, kbps, f.frames, f.lost, f.reordered, f.duplicates,
                  ms(f.delay.percentile_us(50)), ms(f.delay.percentile_us(95)),
                  ms(f.delay.max_us()));
    line += buf;
    if (csv != nullptr) {
      std::fprintf(csv,
                   "%.3f,%d,0x%08" PRIx32 ",%" PRIu64 ",%" PRIu64 ",%.0f,%" PRIu64 ",%" PRId64
                   ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%.3f,%.3f,%.3f\n",
                   t, p->port, p->stats.ssrc(), f.packets, f.bytes, kbps * 1000.0, f.frames, f.lost,
                   f.reordered, f.duplicates, f.noStamp, ms(f.delay.percentile_us(50)),
                   ms(f.delay.percentile_us(95)), ms(f.delay.max_us()));
    }
  }
  // Flushed once per interval, after the rows of all ports, so that a reader following the file
  // gets whole intervals. This comes before the quiet test because --quiet silences only the live
  // line.
  if (csv != nullptr) std::fflush(csv);
  if (quiet) return;
  if (!any) line += " | no packets yet";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Prints the whole-run table on standard output, also with --quiet, and the same figures with more
// columns to csv when it is not null.
void printSummary(double t, std::vector<std::unique_ptr<Port>>& ports, std::FILE* csv) {
  std::printf("summary after %.1f s\n", t);
  std::printf("%-6s %-10s %9s %11s %9s %7s %7s %6s %5s %5s %8s %8s %8s %8s\n", "port", "ssrc",
              "packets", "bytes", "kbps", "frames", "lost", "loss%", "reord", "dup", "nostamp",
              "p50_ms", "p95_ms", "max_ms");
  if (csv != nullptr) {
    std::fprintf(csv,
                 "port,ssrc,packets,bytes,bitrate_bps,frames,lost,loss_percent,reordered,"
                 "duplicates,no_stamp,invalid,restarts,delay_p50_ms,delay_p95_ms,delay_max_ms,"
                 "frames_counted,frames_complete,frames_in_time,frames_decodable,"
                 "frame_delay_p50_ms,frame_delay_p95_ms\n");
  }
  for (auto& p : ports) {
    // Must come before the frame totals below are read and while frameLog is still open, because a
    // frame that closes here is logged through the callback set in openPorts.
    p->stats.finishFrames();
    const tools::StreamStats& s = p->stats;
    const tools::FrameAccount& fr = s.viewerFrames();
    uint64_t span_us = s.lastArrival_us() - s.firstArrival_us();
    // Bytes times 8 bits times 1e6 over microseconds gives bit/s: 1000000 bytes over 4000000 us
    // are 2000000 bit/s. A single packet has no time span, and the test then yields 0 instead of
    // dividing by zero.
    double bps =
        span_us > 0 ? static_cast<double>(s.bytes()) * 8e6 / static_cast<double>(span_us) : 0.0;
    int64_t expected = s.seq().expected();
    // The share is taken of the packets expected, not of those received: 5 lost of 200 expected
    // are 2.50 percent. With nothing expected it is 0.
    double lossPct =
        expected > 0 ? 100.0 * static_cast<double>(s.seq().lost()) / static_cast<double>(expected)
                     : 0.0;
    std::printf("%-6d 0x%08" PRIx32 " %9" PRIu64 " %11" PRIu64 " %9.0f %7" PRIu64 " %7" PRId64
                " %6.2f %5" PRIu64 " %5" PRIu64 " %8" PRIu64 " %8.2f %8.2f %8.2f\n",
                p->port, s.ssrc(), s.packets(), s.bytes(), bps / 1000.0, s.frames(), s.seq().lost(),
                lossPct, s.seq().reordered(), s.seq().duplicates(), s.noStamp(),
                ms(s.delay().percentile_us(50)), ms(s.delay().percentile_us(95)),
                ms(s.delay().max_us()));
    if (csv != nullptr) {
      std::fprintf(csv,
                   "%d,0x%08" PRIx32 ",%" PRIu64 ",%" PRIu64 ",%.0f,%" PRIu64 ",%" PRId64
                   ",%.3f,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64
                   ",%.3f,%.3f,%.3f,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%.3f,%.3f\n",
                   p->port, s.ssrc(), s.packets(), s.bytes(), bps, s.frames(), s.seq().lost(),
                   lossPct, s.seq().reordered(), s.seq().duplicates(), s.noStamp(), s.invalid(),
                   s.seq().restarts(), ms(s.delay().percentile_us(50)),
                   ms(s.delay().percentile_us(95)), ms(s.delay().max_us()), fr.frames(),
                   fr.complete(), fr.inTime(), fr.decodable(), ms(fr.delay().percentile_us(50)),
                   ms(fr.delay().percentile_us(95)));
    }
  }
  std::fflush(stdout);
}

// One listener per forwarding port, each with its statistics and its line in the frame log.
bool openPorts(const tools::SinkOptions& o, std::vector<std::unique_ptr<Port>>* ports) {
  for (long k = 0; k < o.count; ++k) {
    auto p = std::make_unique<Port>();
    p->port = o.port(k);
    // The deadline goes from milliseconds to microseconds, 300 to 300000. This assignment replaces
    // the whole statistics object, so it has to precede the onClose call below, or the callback
    // would be lost with the old object.
    p->stats = tools::StreamStats(static_cast<uint64_t>(o.deadline_ms * 1000.0));
    const int portNumber = p->port;
    // The port number is captured by value, so the callback needs no reference to the Port. It
    // looks at frameLog when a frame closes, not now, because main opens the log only after the
    // ports.
    p->stats.viewerFrames().onClose([portNumber](const tools::ClosedFrame& c) {
      if (frameLog == nullptr) return;
      std::fprintf(frameLog, "%d,%u,%d,%.6f,%d,%.3f,%d,%d\n", portNumber, c.number, c.key ? 1 : 0,
                   static_cast<double>(c.capture_us) / 1e6, c.complete ? 1 : 0, ms(c.delay_us),
                   c.inTime ? 1 : 0, c.decodable ? 1 : 0);
    });
    std::string error;
    p->fd = tools::openUdpListener(o.addr, static_cast<uint16_t>(p->port), &error);
    if (p->fd < 0) {
      std::fprintf(stderr, "stream_sink: cannot listen on %s:%d: %s\n", o.addrText.c_str(), p->port,
                   error.c_str());
      return false;
    }
    ports->push_back(std::move(p));
  }
  return true;
}

// Opens path for writing into *f (left null when path is empty); false with a message when it
// cannot be written.
bool openOutput(const std::string& path, std::FILE** f) {
  // An empty path is a success that leaves *f untouched, so the caller's pointer must already be
  // null.
  if (path.empty()) return true;
  *f = std::fopen(path.c_str(), "w");
  if (*f != nullptr) return true;
  std::fprintf(stderr, "stream_sink: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

// Closes the output files on every way out of main after its construction, including a failed
// openOutputs that had opened only some of them. It also closes the two global logs, so there must
// be only one Outputs.
struct Outputs {
  std::FILE* csv = nullptr;
  std::FILE* summaryCsv = nullptr;

  ~Outputs() {
    if (csv != nullptr) std::fclose(csv);
    if (summaryCsv != nullptr) std::fclose(summaryCsv);
    if (packetLog != nullptr) std::fclose(packetLog);
    if (frameLog != nullptr) std::fclose(frameLog);
  }
};

// The interval CSV, the packet and frame logs and the summary CSV, each with its header line.
bool openOutputs(const tools::SinkOptions& o, Outputs* out) {
  if (!openOutput(o.csvPath, &out->csv)) return false;
  if (out->csv != nullptr) {
    std::fprintf(out->csv,
                 "time_s,port,ssrc,packets,bytes,bitrate_bps,frames,lost,reordered,duplicates,"
                 "no_stamp,delay_p50_ms,delay_p95_ms,delay_max_ms\n");
    // Puts the header into the file at once, so that a reader sees the columns before the first
    // interval has passed.
    std::fflush(out->csv);
  }
  if (!openOutput(o.packetLogPath, &packetLog) || !openOutput(o.frameLogPath, &frameLog)) {
    return false;
  }
  if (packetLog != nullptr) std::fprintf(packetLog, "port,seq,arrival_unix_s,frame,delay_ms\n");
  if (frameLog != nullptr) {
    std::fprintf(frameLog, "port,frame,key,capture_unix_s,complete,delay_ms,in_time,decodable\n");
  }
  return openOutput(o.summaryCsvPath, &out->summaryCsv);
}

}  // namespace

int main(int argc, char** argv) {
  tools::SinkOptions o;
  int status = parseOptions(argc, argv, &o);
  if (status >= 0) return status;
  tools::onStopSignals(onSignal);

  std::vector<std::unique_ptr<Port>> ports;
  // The ports come before the files because opening a file for writing empties it: when a port is
  // already in use, the results of an earlier run stay as they were.
  if (!openPorts(o, &ports)) return 2;
  Outputs out;
  if (!openOutputs(o, &out)) return 2;
  std::fprintf(stderr, "stream_sink: listening on %s ports %ld..%ld step %ld\n", o.addrText.c_str(),
               o.basePort, o.basePort + (o.count - 1) * o.portStep, o.portStep);

  // Same order as ports, because the loop's callback gets an index k and uses it to pick the Port.
  std::vector<int> fds;
  for (auto& p : ports) fds.push_back(p->fd);
  const uint64_t start = tools::monotonic_ns();
  tools::runSinkLoop(
      fds, start, o.duration_s, stopRequested,
      [&](double t) { printInterval(t, ports, o.quiet, out.csv); },
      [&](size_t k) { drain(*ports[k]); });
  // Picks up what was still queued in the sockets when the loop ended, up to 256 datagrams per
  // port, so that it counts in the summary.
  for (auto& p : ports) drain(*p);
  double t = static_cast<double>(tools::monotonic_ns() - start) / 1e9;
  printSummary(t, ports, out.summaryCsv);
  for (auto& p : ports) close(p->fd);
  return 0;
}
