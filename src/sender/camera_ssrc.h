// Whether a camera's packet is carried: the receiver tells streams apart by the SSRC in each
// packet and forwards and acknowledges only under the SSRCs of the sender's list, which are the
// ones given on the command line. A packet with another SSRC would cross the uplink and then be
// dropped without a word (encoders pick a random SSRC unless told, and a new one when they
// restart), so the sender does not carry it and says so, once per change.
#pragma once

#include <cstdint>
#include <string>

class CameraSsrcCheck {
 public:
  // number counts cameras from 1; configured is its in_ssrc.
  CameraSsrcCheck(int number, uint32_t configured) : number_(number), configured_(configured) {}

  // True when the packet's SSRC is the configured one. line is set to a message (without
  // newline) when the camera starts sending another SSRC, changes it, or comes back to the
  // configured one; otherwise it is left empty.
  bool accept(uint32_t packetSsrc, std::string& line);

 private:
  int number_;
  uint32_t configured_;
  bool mismatch_ = false;
  uint32_t seen_ = 0;  // the other SSRC last reported
};
