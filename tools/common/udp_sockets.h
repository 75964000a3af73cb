// The tools' UDP sockets. Receiving ones are bound to one port and give the kernel's receive
// time of each datagram, so that the time a busy sink takes to get to a packet does not count
// as delay.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

// A UDP socket bound to addr:port (addr in network byte order) with receive stamps and a large
// receive buffer; -1 with *error set on failure.
int openUdpListener(uint32_t addr, uint16_t port, std::string* error);

// A UDP socket for sending, bound to addr:port (port 0: any) so that its datagrams leave from
// that address, with a send buffer big enough for a key frame's burst; -1 with *error set.
int openUdpSender(uint32_t addr, uint16_t port, std::string* error);

// Receives one datagram without blocking; its wall-clock arrival time in *arrival_us. Returns
// the length, or -1 when nothing is waiting.
ssize_t receiveStamped(int fd, uint8_t* buffer, size_t capacity, uint64_t* arrival_us);

}  // namespace tools
