// Load test of brenso_receiver: plays the sender (media of N streams at a set packet rate, the
// SSRC list every 200 ms) and the renderers (drains the six forwarding ports), and measures the
// receiver's whole-process CPU time and whether it keeps up.
//
//   receiver_load RECEIVER_BINARY [--seconds S] [--size BYTES] [--streams N]
//                 [--rates PPS,PPS,...] [--keyfile FILE]
//
// With --keyfile the receiver runs with -keyfile FILE and every datagram is sealed as the sender
// seals it (the sealing is this program's cost, not the receiver's).
//
// Run it inside a network namespace of its own (run.sh does): it binds 127.0.0.2 and the fixed
// renderer ports. Per rate step it prints the offered and achieved packet rate, the share of
// packets forwarded, the receiver socket's drops, feedback packets per second and the receiver's
// CPU (user + system seconds per second, all threads). A step where more than 0.5 % of the
// packets are dropped or not forwarded counts as falling behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "secure/flow_crypto.h"
#include "wire/inband_packet.h"
#include "wire/rtp_header.h"

namespace {

constexpr int kPort = 5004;
constexpr int kMaxStreams = 6;
constexpr uint8_t kPayloadType = 98;  // the cameras' payload type
constexpr int kRendererBasePort = 30130;
constexpr double kBehindShare = 0.005;  // lost or unforwarded share that counts as falling behind

std::atomic<bool> stopDrain{false};
std::atomic<uint64_t> forwarded{0};
std::atomic<uint64_t> feedbackPackets{0};
// Plain unless --keyfile is given.
secure::FlowCrypto flow;

double monoNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void sleepUntil(double t) {
  timespec ts;
  ts.tv_sec = time_t(t);
  ts.tv_nsec = long((t - double(ts.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

int udpSocket(const char* ip, int port, bool reuse) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("socket");
    exit(1);
  }
  int one = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int big = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    fprintf(stderr, "bind %s:%d: %s\n", ip, port, strerror(errno));
    exit(1);
  }
  return fd;
}

// CPU seconds (user + system, all threads) of a process.
double processCpu(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char buf[2048];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  // Fields after the command name in parentheses; utime and stime are fields 14 and 15.
  const char* p = strrchr(buf, ')');
  if (!p) return 0;
  unsigned long long utime = 0, stime = 0;
  int field = 2;
  for (const char* q = p + 1; *q; ++q) {
    if (*q != ' ') continue;
    ++field;
    if (field == 14) utime = strtoull(q + 1, nullptr, 10);
    if (field == 15) {
      stime = strtoull(q + 1, nullptr, 10);
      break;
    }
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Datagrams dropped at the sockets bound to local (address, port) in /proc/net/udp notation
// since they were created. The receiver's socket is 00000000:138C (any address, port 5004).
uint64_t socketDrops(const char* local) {
  FILE* f = fopen("/proc/self/net/udp", "r");
  if (!f) return 0;
  char line[512];
  uint64_t drops = 0;
  while (fgets(line, sizeof line, f)) {
    char addr[64];
    if (sscanf(line, "%*s %63s", addr) != 1 || strcmp(addr, local) != 0) continue;
    // drops is the last column; the lines carry trailing blanks.
    const char* last = nullptr;
    for (char* tok = strtok(line, " \t\n"); tok; tok = strtok(nullptr, " \t\n")) last = tok;
    if (last) drops += strtoull(last, nullptr, 10);
  }
  fclose(f);
  return drops;
}

uint64_t receiverSocketDrops() {
  char local[32];
  snprintf(local, sizeof local, "00000000:%04X", kPort);
  return socketDrops(local);
}

// Drops at our own renderer sockets: there the load generator, not the receiver, fell behind.
uint64_t sinkSocketDrops() {
  uint64_t sum = 0;
  for (int i = 0; i < kMaxStreams; ++i) {
    char local[32];
    snprintf(local, sizeof local, "0100007F:%04X", kRendererBasePort + 2 * i);
    sum += socketDrops(local);
  }
  return sum;
}

void drain(std::vector<int> fds, int feedbackFd) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  p.push_back({feedbackFd, POLLIN, 0});
  constexpr int kBatch = 64;
  static char bufs[kBatch][2048];
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  while (!stopDrain) {
    if (poll(p.data(), p.size(), 50) <= 0) continue;
    for (size_t i = 0; i < p.size(); ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      for (;;) {
        memset(msgs, 0, sizeof msgs);
        for (int k = 0; k < kBatch; ++k) {
          iov[k] = {bufs[k], sizeof bufs[k]};
          msgs[k].msg_hdr.msg_iov = &iov[k];
          msgs[k].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(p[i].fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) break;
        if (p[i].fd == feedbackFd) {
          const size_t feedbackBytes = 32 + flow.overhead();
          for (int k = 0; k < n; ++k) feedbackPackets += msgs[k].msg_len == feedbackBytes ? 1 : 0;
        } else {
          forwarded += uint64_t(n);
        }
        if (n < kBatch) break;
      }
    }
  }
}

struct Step {
  double offeredPps, sentPps, mbps, forwardedShare, dropShare, feedbackPerS, cpu;
};

void usage() {
  fprintf(stderr,
          "usage: receiver_load RECEIVER_BINARY [--seconds S] [--size BYTES] [--streams N] "
          "[--rates PPS,PPS,...] [--keyfile FILE]\n"
          "  defaults: 4 s per step, 1200-byte packets, 6 streams, rates 0 (idle), 5000 "
          "(48 Mbit/s), then doubling until the receiver falls behind\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    usage();
    return 2;
  }
  const char* binary = argv[1];
  double seconds = 4;
  int size = 1200;
  int streams = 6;
  std::vector<double> rates;
  const char* keyFile = nullptr;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const char* v = argv[++i];
    if (a == "--seconds") {
      seconds = atof(v);
    } else if (a == "--size") {
      size = atoi(v);
    } else if (a == "--streams") {
      streams = atoi(v);
    } else if (a == "--keyfile") {
      keyFile = v;
    } else if (a == "--rates") {
      for (const char* p = v; *p;) {
        rates.push_back(atof(p));
        const char* c = strchr(p, ',');
        if (!c) break;
        p = c + 1;
      }
    } else {
      usage();
      return 2;
    }
  }
  if (seconds <= 0 || size < 12 || size > 2048 || streams < 1 || streams > kMaxStreams) {
    fprintf(stderr, "receiver_load: need seconds > 0, 12 <= size <= 2048, 1 <= streams <= 6\n");
    return 2;
  }
  bool sweep = rates.empty();
  if (sweep) {
    rates = {0, 48e6 / (8.0 * size)};
    for (double r = 10000; r <= 1280000; r *= 2) rates.push_back(r);
  }

  if (keyFile != nullptr) {
    std::string message;
    if (!flow.enable(keyFile, secure::FlowRole::kSender, uint32_t(time(nullptr)), message)) {
      fprintf(stderr, "receiver_load: %s\n", message.c_str());
      return 2;
    }
  }

  int snd = udpSocket("127.0.0.2", kPort, true);
  std::vector<int> sinks;
  for (int i = 0; i < kMaxStreams; ++i)
    sinks.push_back(udpSocket("127.0.0.1", kRendererBasePort + 2 * i, false));

  char portText[16];
  snprintf(portText, sizeof portText, "%d", kPort);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* devnull = freopen("/dev/null", "w", stdout);
    (void)devnull;
    devnull = freopen("/dev/null", "w", stderr);
    if (keyFile != nullptr) {
      execl(binary, binary, "-keyfile", keyFile, "127.0.0.2", portText,
            static_cast<char*>(nullptr));
    } else {
      execl(binary, binary, "127.0.0.2", portText, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  std::thread drainer(drain, sinks, snd);
  usleep(300000);

  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(kPort);
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  uint32_t ssrc[kMaxStreams];
  unsigned char list[kInbandHeaderSize + kInbandSsrcBytes * kMaxStreams];
  for (int s = 0; s < streams; ++s) ssrc[s] = 0x5A5A0000u + uint32_t(s);
  const size_t listSize = size_t(buildSsrcListPacket(ssrc, streams, list, sizeof list));

  constexpr int kBatch = 32;
  std::vector<std::vector<unsigned char>> pkts(kBatch, std::vector<unsigned char>(size, 0x42));
  std::vector<std::vector<unsigned char>> sealed(
      kBatch, std::vector<unsigned char>(size_t(size) + secure::kSealRoomBytes));
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  uint16_t seq[kMaxStreams] = {};
  uint64_t totalSent = 0;

  printf("receiver CPU and loss, %d streams of %d-byte packets, %.1f s per step\n", streams, size,
         seconds);
  printf("%10s %10s %9s %10s %9s %10s %9s %9s\n", "offer_pps", "sent_pps", "Mbit/s", "forwarded",
         "rx_drops", "sink_drops", "fb_per_s", "cpu_s/s");
  std::vector<Step> steps;
  int behindSteps = 0;
  double firstBehind = -1;
  for (double pps : rates) {
    // Warm-up: the first part of each step settles the rate before counting starts.
    const double warm = 0.3;
    double t0 = monoNow();
    double lastList = 0;
    uint64_t sentInStep = 0, countedSent = 0;
    uint64_t fwd0 = 0, fb0 = 0, drop0 = 0, sinkDrop0 = 0;
    double cpu0 = 0, tCount = 0;
    bool counting = false;
    int rr = 0;
    for (;;) {
      double now = monoNow();
      double el = now - t0;
      if (!counting && el >= warm) {
        counting = true;
        tCount = now;
        fwd0 = forwarded;
        fb0 = feedbackPackets;
        drop0 = receiverSocketDrops();
        sinkDrop0 = sinkSocketDrops();
        cpu0 = processCpu(pid);
        countedSent = sentInStep;
      }
      if (el >= warm + seconds) break;
      if (now - lastList > 0.2) {
        flow.sendTo(snd, list, listSize, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
        lastList = now;
      }
      uint64_t due = uint64_t(pps * el);
      while (sentInStep < due) {
        int n = int(std::min<uint64_t>(kBatch, due - sentInStep));
        for (int k = 0; k < n; ++k) {
          int s = rr;
          rr = (rr + 1) % streams;
          unsigned char* p = pkts[k].data();
          // The timestamp bytes keep the packet's fill; the receiver does not read them.
          writeRtpHeader(p, false, kPayloadType, seq[s], getBe32(p + 4), ssrc[s]);
          ++seq[s];
          size_t wire = 0;
          const uint8_t* d = flow.seal(p, size_t(size), sealed[k].data(), sealed[k].size(), wire);
          iov[k] = {const_cast<uint8_t*>(d), wire};
          memset(&msgs[k], 0, sizeof msgs[k]);
          msgs[k].msg_hdr.msg_name = &dst;
          msgs[k].msg_hdr.msg_namelen = sizeof dst;
          msgs[k].msg_hdr.msg_iov = &iov[k];
          msgs[k].msg_hdr.msg_iovlen = 1;
        }
        int m = sendmmsg(snd, msgs, unsigned(n), 0);
        if (m <= 0) break;
        sentInStep += uint64_t(m);
        if (monoNow() - now > 0.002) break;  // keep the clock checks going when saturated
      }
      sleepUntil(now + 0.0005);
    }
    double tEnd = monoNow();
    uint64_t sent = sentInStep - countedSent;
    usleep(200000);  // let the last packets pass through the receiver before reading counters
    double cpu = processCpu(pid) - cpu0;
    // The tail of the previous step and the settling time can shift a few packets across the
    // window edges; the share is of packets sent within the counted window.
    uint64_t fwd = forwarded - fwd0;
    uint64_t drops = receiverSocketDrops() - drop0;
    uint64_t sinkDrops = sinkSocketDrops() - sinkDrop0;
    uint64_t fb = feedbackPackets - fb0;
    double span = tEnd - tCount;
    Step st;
    st.offeredPps = pps;
    st.sentPps = sent / span;
    st.mbps = st.sentPps * size * 8 / 1e6;
    st.forwardedShare = sent ? double(fwd) / double(sent) : 1.0;
    st.dropShare = sent ? double(drops) / double(sent) : 0.0;
    st.feedbackPerS = fb / span;
    st.cpu = cpu / span;
    steps.push_back(st);
    totalSent += sentInStep;
    printf("%10.0f %10.0f %9.1f %9.2f%% %9llu %10llu %9.0f %9.3f\n", st.offeredPps, st.sentPps,
           st.mbps, 100 * st.forwardedShare, static_cast<unsigned long long>(drops),
           static_cast<unsigned long long>(sinkDrops), st.feedbackPerS, st.cpu);
    if (sinkDrops > 0) printf("(the renderer side of this load generator dropped packets)\n");
    fflush(stdout);
    bool behind = sent > 0 && (st.dropShare > kBehindShare || st.forwardedShare < 1 - kBehindShare);
    if (behind && firstBehind < 0) firstBehind = st.sentPps;
    if (behind && sweep && ++behindSteps >= 2) break;
    if (sweep && st.sentPps < 0.9 * pps) {
      printf("(the load generator itself reached its limit at %.0f pps)\n", st.sentPps);
      break;
    }
  }
  if (firstBehind >= 0) {
    printf("falls behind (more than %.1f %% lost or unforwarded) from about %.0f packets/s\n",
           100 * kBehindShare, firstBehind);
  } else {
    printf("kept up at every step\n");
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  stopDrain = true;
  drainer.join();
  return 0;
}
