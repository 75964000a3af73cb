#pragma once

#include <cstdint>
#include <vector>

#include "ipv4.h"

namespace linkemu {

// A UDP/IPv4 packet of `bytes` bytes with the given ECN field and a correct header checksum.
inline std::vector<uint8_t> makeIpv4(int bytes, int ecn = kEcnNotEct) {
  std::vector<uint8_t> p(static_cast<size_t>(bytes), 0);
  p[0] = 0x45;
  p[1] = static_cast<uint8_t>(ecn);
  p[2] = static_cast<uint8_t>(bytes >> 8);
  p[3] = static_cast<uint8_t>(bytes & 0xff);
  p[8] = 64;
  p[9] = 17;
  const uint8_t addrs[] = {10, 0, 0, 1, 10, 0, 0, 2};
  for (int i = 0; i < 8; ++i) p[static_cast<size_t>(12 + i)] = addrs[i];
  const uint16_t sum = ipv4HeaderChecksum(p.data(), 20);
  p[10] = static_cast<uint8_t>(sum >> 8);
  p[11] = static_cast<uint8_t>(sum & 0xff);
  return p;
}

// True when the IPv4 header's ones'-complement sum, checksum included, is 0xffff.
inline bool headerChecksumValid(const uint8_t* p) {
  uint32_t sum = 0;
  const int ihl = (p[0] & 0x0f) * 4;
  for (int i = 0; i < ihl; i += 2) sum += static_cast<uint32_t>(p[i]) << 8 | p[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return sum == 0xffff;
}

}  // namespace linkemu
