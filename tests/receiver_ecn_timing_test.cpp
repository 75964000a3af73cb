/*
 * Checks isCeMarked, which looks for a congestion mark in a datagram's control data, and the
 * elapsed-time tests isIdleReset and isKeepAliveDue. ControlMessages lays out cmsghdr records in
 * memory, so no socket is needed. The timing cases pass fixed clock values, so nothing waits.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "receiver/ecn.h"
#include "receiver/timing.h"

namespace {

// Builds the control data that recvmsg hands back: one message per (level, type, byte).
struct ControlMessages {
  struct Item {
    int level;
    int type;
    uint8_t byte;
  };
  alignas(cmsghdr) unsigned char buf[256];
  msghdr msg{};

  explicit ControlMessages(const std::vector<Item>& items) {
    // The zeros matter because glibc's CMSG_NXTHDR may read the length of the following header
    // before the loop has filled it in.
    memset(buf, 0, sizeof buf);
    msg.msg_control = items.empty() ? nullptr : buf;
    // CMSG_SPACE(sizeof(int)) equals the padded CMSG_LEN(1) set below, 24 bytes on 64-bit Linux,
    // so the last item ends exactly at msg_controllen.
    msg.msg_controllen = items.size() * CMSG_SPACE(sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    for (const Item& it : items) {
      c->cmsg_level = it.level;
      c->cmsg_type = it.type;
      c->cmsg_len = CMSG_LEN(1);
      *CMSG_DATA(c) = it.byte;
      c = CMSG_NXTHDR(&msg, c);
    }
  }
};

TEST(ReceiverEcn, CeOnlyWhenTheWholeTosByteIsThree) {
  struct Case {
    const char* name;
    std::vector<ControlMessages::Item> items;
    bool ce;
  };
  // DSCP 10 with CE is 10 * 4 + 3 = 43, or 0x2B: its low two bits are 3 but the whole byte is not,
  // so false is expected.
  const std::vector<Case> cases = {
      {"no control data", {}, false},
      {"CE", {{IPPROTO_IP, IP_TOS, 0x03}}, true},
      {"not ECN capable", {{IPPROTO_IP, IP_TOS, 0x00}}, false},
      {"ECT(0)", {{IPPROTO_IP, IP_TOS, 0x02}}, false},
      {"ECT(1)", {{IPPROTO_IP, IP_TOS, 0x01}}, false},
      {"CE with DSCP 10", {{IPPROTO_IP, IP_TOS, 0x2B}}, false},
      {"byte 3 at another level", {{SOL_SOCKET, IP_TOS, 0x03}}, false},
      {"byte 3 in another IP message", {{IPPROTO_IP, IP_TTL, 0x03}}, false},
      {"CE after another message", {{IPPROTO_IP, IP_TTL, 64}, {IPPROTO_IP, IP_TOS, 0x03}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlMessages cm(c.items);
    EXPECT_EQ(isCeMarked(&cm.msg), c.ce);
  }
}

TEST(ReceiverTiming, StrictBoundariesWithUnsignedDifferences) {
  const uint64_t t = 1700000000000000ull;  // a wall-clock time in microseconds
  struct Case {
    const char* name;
    bool actual;
    bool expected;
  };
  // The calls run while the table is built. With mark 0 the difference is t itself, far more than
  // 2 s.
  const std::vector<Case> cases = {
      {"idle 1.9 s", isIdleReset(t + 1900000, t), false},
      {"idle exactly 2 s", isIdleReset(t + 2000000, t), false},
      {"idle 2 s + 1 us", isIdleReset(t + 2000001, t), true},
      {"first media after start (mark 0)", isIdleReset(t, 0), true},
      {"keep-alive exactly 0.5 s", isKeepAliveDue(t + 500000, t), false},
      {"keep-alive 0.5 s + 1 us", isKeepAliveDue(t + 500001, t), true},
      {"keep-alive just sent", isKeepAliveDue(t, t), false},
      // A clock stepped back makes the difference wrap to a huge value, which counts as due.
      {"clock stepped back", isKeepAliveDue(t - 1, t), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

}  // namespace
