#pragma once

#include <cstdint>

namespace linkemu {

// ECN field values (the two low bits of the IPv4 type-of-service / IPv6 traffic-class byte).
constexpr int kEcnNotEct = 0;
constexpr int kEcnEct1 = 1;
constexpr int kEcnEct0 = 2;
constexpr int kEcnCe = 3;

// Internet checksum of an IPv4 header of headerBytes bytes, with the checksum field taken as zero.
uint16_t ipv4HeaderChecksum(const uint8_t* header, int headerBytes);

// The ECN field of an IPv4 or IPv6 packet, or -1 when the bytes are not a plausible IP packet.
int ecnOf(const uint8_t* packet, int length);

// IP protocol number (IPv4) or next header (IPv6), -1 when unknown.
int protocolOf(const uint8_t* packet, int length);

// Sets CE on an ECN-capable packet (ECT(0) or ECT(1)). For IPv4 the header checksum is written
// again, because the transport checksums do not cover the type-of-service byte and a receiver
// drops a header whose checksum is wrong. Returns false, leaving the packet unchanged, for
// not-ECT packets, packets already marked CE, and bytes that are not an IP packet.
bool markCe(uint8_t* packet, int length);

}  // namespace linkemu

namespace linkemu {

// For an IPv4 UDP datagram: its destination port and, when the payload looks like RTP (version
// 2, at least the 12-byte header), its SSRC and sequence number (else 0 and -1); so the
// ground-truth log can tell streams and packets apart. Returns false for anything else.
bool udpFlowOf(const uint8_t* packet, int length, int* dstPort, uint32_t* rtpSsrc, int* rtpSeq);

}  // namespace linkemu
