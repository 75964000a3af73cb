/*
 * Scans a received datagram's control messages for an IPv4 type-of-service byte of 3; one match
 * settles the answer.
 */
#include "receiver/ecn.h"

#include <netinet/in.h>

bool isCeMarked(const msghdr* msg) {
  bool ce = false;
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(msg), c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_TOS) continue;
    if (c->cmsg_len < CMSG_LEN(1)) continue;
    if (isCeTos(*CMSG_DATA(c))) ce = true;
  }
  return ce;
}
