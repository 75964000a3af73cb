/*
 * Opens IPv4 UDP sockets bound to a local address and reads datagrams along with the time the
 * kernel took them in. Both open functions go through one helper and differ in which buffer they
 * enlarge, whether they ask for receive stamps, and how they word a failure. receiveStamped relies
 * on the stamp option that the listener sets. The caller owns the returned descriptor and has to
 * close it.
 */
#include "udp_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool_args.h"

namespace tools {

namespace {

enum class OpenStep { kSocket, kBind };

// A UDP socket with one buffer option set, bound to addr:port. On failure -1, the step that
// failed in *failed and errno as that step left it.
int openBoundUdp(uint32_t addr, uint16_t port, int bufferOption, int bufferBytes, bool stamps,
                 OpenStep* failed) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *failed = OpenStep::kSocket;
    return -1;
  }
  int on = 1;
  if (stamps) setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
  setsockopt(fd, SOL_SOCKET, bufferOption, &bufferBytes, sizeof(bufferBytes));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = addr;
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    // close() may change errno, and the callers build their message from it once this returns.
    int saved = errno;
    close(fd);
    errno = saved;
    *failed = OpenStep::kBind;
    return -1;
  }
  return fd;
}

}  // namespace

int openUdpListener(uint32_t addr, uint16_t port, std::string* error) {
  OpenStep failed = OpenStep::kSocket;
  // A key frame burst at 8 Mbit/s must not overflow the receive buffer.
  int fd = openBoundUdp(addr, port, SO_RCVBUF, 4 << 20, true, &failed);
  if (fd < 0) *error = std::strerror(errno);
  return fd;
}

int openUdpSender(uint32_t addr, uint16_t port, std::string* error) {
  OpenStep failed = OpenStep::kSocket;
  int fd = openBoundUdp(addr, port, SO_SNDBUF, 1 << 20, false, &failed);
  if (fd < 0) {
    *error = std::string(failed == OpenStep::kSocket
                             ? "cannot create RTP socket: "
                             : "cannot bind RTP socket to the camera address: ") +
             std::strerror(errno);
  }
  return fd;
}

ssize_t receiveStamped(int fd, uint8_t* buffer, size_t capacity, uint64_t* arrival_us) {
  alignas(cmsghdr) char control[256];
  iovec iov{buffer, capacity};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  // An empty queue comes back as -1 at once, even on a blocking descriptor. A datagram without
  // payload gives 0, which is not a failure.
  ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return -1;
  *arrival_us = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
      // Copied out rather than cast, so nothing depends on how the control data is aligned for a
      // timeval.
      timeval tv{};
      std::memcpy(&tv, CMSG_DATA(c), sizeof(tv));
      *arrival_us = static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
    }
  }
  // No stamp came with the datagram, so the time of this read stands in for it, on the same epoch.
  if (*arrival_us == 0) *arrival_us = wallClock_us();
  return n;
}

}  // namespace tools
