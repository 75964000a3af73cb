// ECN congestion marks of received datagrams. The socket delivers each datagram's IP
// type-of-service byte as control data; a packet counts as CE-marked only when the whole byte is 3
// (DSCP 0, ECN field CE), because the sender never sets a DSCP, so a byte with DSCP bits comes from
// something else on the path and is not taken as our congestion signal.
#pragma once

#include <sys/socket.h>

#include <cstdint>

constexpr uint8_t kTosCe = 3;

inline bool isCeTos(uint8_t tos) {
  return tos == kTosCe;
}

// Walks the control messages of a received datagram and reports whether any IP_TOS message
// carries the CE byte. Messages too short to hold a data byte are skipped.
bool isCeMarked(const msghdr* msg);
