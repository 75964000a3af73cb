// What every video source shares: pacing to the frame clock, and the socket and the counters:
// one datagram per RTP packet to the configured destination, counted as sent or failed.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "synthetic_source.h"
#include "tool_args.h"
#include "udp_sockets.h"

namespace tools {

void printStopLine(const RtpSourceCounts& c, double elapsed_s) {
  std::printf("stop t=%.3f frames=%" PRIu64 " packets=%" PRIu64 " bytes=%" PRIu64
              " send_errors=%" PRIu64 "\n",
              elapsed_s, c.frames, c.packets, c.bytes, c.sendErrors);
  std::fflush(stdout);
}

bool sleepUntil_ns(uint64_t due_ns, const std::atomic<bool>& stop) {
  for (;;) {
    uint64_t now = monotonic_ns();
    if (stop || now >= due_ns) break;
    // With 250 ms to go the waits end after 100, 200 and 250 ms. The subtraction cannot wrap,
    // because the check above has already left the loop when now has reached due_ns.
    uint64_t until = due_ns - now > 100000000ull ? now + 100000000ull : due_ns;
    timespec ts{static_cast<time_t>(until / 1000000000ull),
                static_cast<long>(until % 1000000000ull)};
    // The result can be ignored: a sleep cut short by a signal only leads to another reading of
    // the clock, and the absolute wake time keeps repeated waits from adding up to a drift.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  }
  return !stop;
}

RtpSourceCounts RtpSource::counts() const {
  // Each counter is loaded on its own, so while packets are being sent the four values may not
  // belong to the same instant.
  return {frames_.load(), packets_.load(), bytes_.load(), sendErrors_.load()};
}

bool RtpSource::openSocket(const RtpSourceConfig& config, std::string* error) {
  fd_ = openUdpSender(config.bindAddr, config.bindPort, error);
  if (fd_ < 0) return false;
  destination_ = sockaddr_in{};
  destination_.sin_family = AF_INET;
  destination_.sin_addr.s_addr = config.destAddr;
  destination_.sin_port = htons(config.destPort);
  return true;
}

void RtpSource::closeSocket() {
  if (fd_ >= 0) {
    close(fd_);
    // Makes a second call do nothing, rather than close a descriptor number that may since have
    // been reused.
    fd_ = -1;
  }
}

void RtpSource::sendPacket(const uint8_t* data, size_t length) {
  ssize_t sent = sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&destination_),
                        sizeof(destination_));
  if (sent == static_cast<ssize_t>(length)) {
    ++packets_;
    bytes_ += length;
  } else {
    ++sendErrors_;
  }
}

}  // namespace tools
