// The system side of the link emulator: its TUN devices inside the two namespaces and its
// scheduling class.
#pragma once

#include <string>

namespace linkemu {

// Creates a TUN device in namespace ns (a name under /var/run/netns or a path), with the given
// MTU and up, and returns its descriptor; homeNs is the namespace to return to. Exits with a
// message when any step fails.
int openTunIn(const std::string& ns, const std::string& dev, int mtu, int homeNs);

// 1 ns of timer slack and, when priority > 0 and permitted, SCHED_FIFO with memory locked.
void setRealTime(int priority);

}  // namespace linkemu
