/*
 * Reads and edits the raw bytes of IP packets: header checksum, ECN field, protocol number, and
 * the port and RTP fields of a UDP datagram. For IPv4 the other functions rest on ipv4HeaderBytes,
 * which gives a positive length only when the whole header lies within the packet. markCe works in
 * place and leaves a matching checksum behind.
 */
#include "ipv4.h"

namespace linkemu {

namespace {
constexpr int kIpv4MinHeaderBytes = 20;
constexpr int kIpv6HeaderBytes = 40;
constexpr int kIpv4ChecksumOffset = 10;

int versionOf(const uint8_t* packet, int length) {
  if (length < 1) return -1;
  return packet[0] >> 4;
}

int ipv4HeaderBytes(const uint8_t* packet, int length) {
  if (length < kIpv4MinHeaderBytes || versionOf(packet, length) != 4) return -1;
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, while 0x4f claims 60 and
  // fails on a 40-byte packet.
  const int ihl = (packet[0] & 0x0f) * 4;
  if (ihl < kIpv4MinHeaderBytes || ihl > length) return -1;
  return ihl;
}
}  // namespace

// Adds the header up as big-endian 16-bit words and folds the carries back in until none is left.
// A sum of 0x2479c folds to 0x479c + 2 = 0x479e, whose complement is 0xb861.
uint16_t ipv4HeaderChecksum(const uint8_t* header, int headerBytes) {
  uint32_t sum = 0;
  for (int i = 0; i + 1 < headerBytes; i += 2) {
    if (i == kIpv4ChecksumOffset) continue;
    sum += static_cast<uint32_t>(header[i]) << 8 | header[i + 1];
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

int ecnOf(const uint8_t* packet, int length) {
  if (ipv4HeaderBytes(packet, length) > 0) return packet[1] & 0x03;
  if (length >= kIpv6HeaderBytes && versionOf(packet, length) == 6) return (packet[1] >> 4) & 0x03;
  return -1;
}

int protocolOf(const uint8_t* packet, int length) {
  if (ipv4HeaderBytes(packet, length) > 0) return packet[9];
  if (length >= kIpv6HeaderBytes && versionOf(packet, length) == 6) return packet[6];
  return -1;
}

bool markCe(uint8_t* packet, int length) {
  const int ecn = ecnOf(packet, length);
  if (ecn != kEcnEct0 && ecn != kEcnEct1) return false;
  if (versionOf(packet, length) == 4) {
    const int ihl = ipv4HeaderBytes(packet, length);
    // ORing in binary 11 turns either ECT value, 01 or 10, into CE and keeps the six DSCP bits
    // above.
    packet[1] = static_cast<uint8_t>(packet[1] | kEcnCe);
    const uint16_t sum = ipv4HeaderChecksum(packet, ihl);
    packet[kIpv4ChecksumOffset] = static_cast<uint8_t>(sum >> 8);
    packet[kIpv4ChecksumOffset + 1] = static_cast<uint8_t>(sum & 0xff);
  } else {
    // IPv6 keeps the ECN bits in bits 4 and 5 of byte 1; there is no header checksum.
    packet[1] = static_cast<uint8_t>(packet[1] | (kEcnCe << 4));
  }
  return true;
}

}  // namespace linkemu

namespace linkemu {

bool udpFlowOf(const uint8_t* packet, int length, int* dstPort, uint32_t* rtpSsrc, int* rtpSeq) {
  constexpr int kUdp = 17, kUdpHeaderBytes = 8, kRtpHeaderBytes = 12;
  // protocolOf accepts IPv6 too, hence the version test. Once both pass, the IPv4 header length
  // has been checked and can be taken straight from byte 0.
  if (protocolOf(packet, length) != kUdp || (packet[0] >> 4) != 4) return false;
  const int ihl = (packet[0] & 0x0f) * 4;
  if (length < ihl + kUdpHeaderBytes) return false;
  const uint8_t* udp = packet + ihl;
  *dstPort = udp[2] << 8 | udp[3];
  *rtpSsrc = 0;
  *rtpSeq = -1;
  const uint8_t* rtp = udp + kUdpHeaderBytes;
  if (length >= ihl + kUdpHeaderBytes + kRtpHeaderBytes && (rtp[0] >> 6) == 2) {
    *rtpSsrc = static_cast<uint32_t>(rtp[8]) << 24 | rtp[9] << 16 | rtp[10] << 8 | rtp[11];
    *rtpSeq = rtp[2] << 8 | rtp[3];
  }
  return true;
}

}  // namespace linkemu
