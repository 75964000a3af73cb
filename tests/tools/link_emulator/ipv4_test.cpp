/*
 * Checks the packet-header helpers on hand-built packets: the IPv4 header checksum, the CE marking
 * of IPv4 and IPv6 packets, and the reading of port, SSRC and sequence number from UDP packets.
 * The marking and flow tests walk tables of cases, mostly made by setting bytes at fixed offsets
 * in what makeIpv4 returns. Cut and malformed packets sit in the same tables as good ones, so a
 * refusal is tested like a result.
 */
#include "ipv4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_packets.h"

namespace linkemu {
namespace {

TEST(Ipv4Checksum, KnownHeader) {
  // A captured header whose checksum field holds 0xb861.
  const uint8_t h[] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                       0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  EXPECT_EQ(ipv4HeaderChecksum(h, 20), 0xb861);
}

TEST(MarkCe, Cases) {
  struct Case {
    std::string name;
    std::vector<uint8_t> packet;
    bool marked;
    int ecnAfter;
  };
  std::vector<uint8_t> withDscp = makeIpv4(100, kEcnEct0);
  withDscp[1] = 0x28 | kEcnEct0;  // DSCP 10 must survive the marking
  {
    // The checksum covers byte 1, so it is computed after the DSCP change and stored high byte
    // first.
    const uint16_t sum = ipv4HeaderChecksum(withDscp.data(), 20);
    withDscp[10] = static_cast<uint8_t>(sum >> 8);
    withDscp[11] = static_cast<uint8_t>(sum);
  }
  std::vector<uint8_t> ipv6(60, 0);
  ipv6[0] = 0x60;
  // The IPv6 traffic class straddles bytes 0 and 1, which puts its two ECN bits at bits 4 and 5 of
  // byte 1.
  ipv6[1] = kEcnEct1 << 4;
  std::vector<uint8_t> badIhl = makeIpv4(40, kEcnEct0);
  badIhl[0] = 0x4f;  // claims 60 header bytes in a 40-byte packet
  const std::vector<Case> cases = {
      {"ECT(0) becomes CE", makeIpv4(1200, kEcnEct0), true, kEcnCe},
      {"ECT(1) becomes CE", makeIpv4(1200, kEcnEct1), true, kEcnCe},
      {"not-ECT left alone", makeIpv4(1200, kEcnNotEct), false, kEcnNotEct},
      {"already CE", makeIpv4(1200, kEcnCe), false, kEcnCe},
      {"DSCP kept", withDscp, true, kEcnCe},
      {"IPv6 traffic class", ipv6, true, kEcnCe},
      {"truncated IPv4", std::vector<uint8_t>{0x45, 0x02, 0x00}, false, -1},
      {"header longer than packet", badIhl, false, -1},
  };
  // Taken by value because markCe writes into the packet and the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = c.packet;
    EXPECT_EQ(markCe(c.packet.data(), static_cast<int>(c.packet.size())), c.marked);
    EXPECT_EQ(ecnOf(c.packet.data(), static_cast<int>(c.packet.size())), c.ecnAfter);
    if (!c.marked) {
      EXPECT_EQ(c.packet, before);
    }
    // IPv6 has no header checksum, so these checks are for version 4 only.
    if (c.marked && (c.packet[0] >> 4) == 4) {
      EXPECT_TRUE(headerChecksumValid(c.packet.data()));
      EXPECT_EQ(c.packet[1] & 0xfc, before[1] & 0xfc);
      // Only the type-of-service byte and the checksum change.
      for (size_t i = 0; i < before.size(); ++i)
        if (i != 1 && i != 10 && i != 11) {
          EXPECT_EQ(c.packet[i], before[i]) << "byte " << i;
        }
    }
  }
}

}  // namespace
}  // namespace linkemu

namespace linkemu {
namespace {

TEST(UdpFlowOf, Cases) {
  struct Case {
    std::string name;
    std::vector<uint8_t> packet;
    bool ok;
    int port;
    uint32_t ssrc;
    int seq;
  };
  auto udp = [](int payload, uint8_t firstByte) {
    std::vector<uint8_t> p = makeIpv4(20 + 8 + payload);
    p[22] = 0x75;  // destination port 30000
    p[23] = 0x30;
    if (payload > 0) p[28] = firstByte;
    if (payload >= 4) {
      p[30] = 0xab;  // sequence number 0xabcd
      p[31] = 0xcd;
    }
    // The SSRC starts at payload byte 8, so at packet byte 20 + 8 + 8 = 36, and needs the full
    // 12-byte RTP header.
    if (payload >= 12) {
      p[36] = 0x11;
      p[37] = 0x22;
      p[38] = 0x33;
      p[39] = 0x44;
    }
    return p;
  };
  std::vector<uint8_t> tcp = udp(40, 0x80);
  tcp[9] = 6;
  std::vector<uint8_t> truncated = udp(0, 0);
  // 24 bytes leave 4 of the UDP header: both ports are there, yet the packet must be refused.
  truncated.resize(24);
  const std::vector<Case> cases = {
      {"RTP", udp(100, 0x80), true, 30000, 0x11223344, 0xabcd},
      {"UDP, not RTP", udp(100, 0x00), true, 30000, 0, -1},
      {"UDP, short payload", udp(4, 0x80), true, 30000, 0, -1},
      {"TCP", tcp, false, 0, 0, 0},
      {"truncated UDP header", truncated, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int port = 0;
    uint32_t ssrc = 0;
    int seq = 0;
    EXPECT_EQ(udpFlowOf(c.packet.data(), static_cast<int>(c.packet.size()), &port, &ssrc, &seq),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(port, c.port);
      EXPECT_EQ(ssrc, c.ssrc);
      EXPECT_EQ(seq, c.seq);
    }
  }
}

}  // namespace
}  // namespace linkemu
