/*
 * Creates TUN interfaces inside other network namespaces and prepares the calling thread for
 * punctual wake-ups. openTunIn enters the target namespace, configures the device there and moves
 * the thread back before returning the descriptor. Unlike it, setRealTime carries on when the
 * system refuses a request.
 */
#include "tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "emulator_options.h"

namespace linkemu {

namespace {

std::string nsPath(const std::string& ns) {
  return ns.find('/') != std::string::npos ? ns : "/var/run/netns/" + ns;
}

}  // namespace

// The device lives in that namespace for as long as the descriptor is open.
int openTunIn(const std::string& ns, const std::string& dev, int mtu, int homeNs) {
  const int nsFd = open(nsPath(ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd < 0) dieErrno("cannot open namespace " + nsPath(ns));
  if (setns(nsFd, CLONE_NEWNET) != 0) dieErrno("cannot enter namespace " + ns);
  close(nsFd);
  // Opened after setns because this descriptor and the socket below belong to the namespace the
  // thread is in when they are created.
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) dieErrno("cannot open /dev/net/tun");
  ifreq ifr{};
  // IFF_NO_PI omits the 4-byte packet information header, so each packet starts with its IP
  // header.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", dev.c_str());
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) dieErrno("cannot create TUN device " + dev + " in " + ns);
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) dieErrno("socket");
  ifreq req{};
  std::snprintf(req.ifr_name, IFNAMSIZ, "%s", dev.c_str());
  req.ifr_mtu = mtu;
  if (ioctl(sock, SIOCSIFMTU, &req) != 0) dieErrno("cannot set the MTU of " + dev);
  // The current flags are read first so that IFF_UP is added to them. In ifreq they share a union
  // with the MTU, so this must follow the MTU call.
  if (ioctl(sock, SIOCGIFFLAGS, &req) != 0) dieErrno("cannot read the flags of " + dev);
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
  if (ioctl(sock, SIOCSIFFLAGS, &req) != 0) dieErrno("cannot bring " + dev + " up");
  close(sock);
  if (setns(homeNs, CLONE_NEWNET) != 0) dieErrno("cannot return to the starting namespace");
  return fd;
}

void setRealTime(int priority) {
  // A loaded machine otherwise delays our wake-ups by tens of milliseconds; with 1 ns of timer
  // slack and a real-time priority the deadlines hold to well under a millisecond.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  if (priority <= 0) return;
  sched_param sp{};
  sp.sched_priority = priority;
  if (sched_setscheduler(0, SCHED_FIFO, &sp) != 0) {
    std::fprintf(stderr,
                 "link_emulator: no real-time priority (%s); timing may suffer under load\n",
                 std::strerror(errno));
    return;
  }
  // MCL_FUTURE also pins memory mapped later, so paging does not delay a wake-up.
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
    std::fprintf(stderr, "link_emulator: mlockall failed (%s)\n", std::strerror(errno));
}

}  // namespace linkemu
