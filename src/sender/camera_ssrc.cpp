/*
 * Compares each packet's SSRC with the configured one and remembers the last reported stranger, so
 * messages mark changes only.
 */
#include "sender/camera_ssrc.h"

#include <cstdio>

bool CameraSsrcCheck::accept(uint32_t packetSsrc, std::string& line) {
  line.clear();
  char text[200];
  if (packetSsrc == configured_) {
    if (mismatch_) {
      std::snprintf(text, sizeof text, "camera %d sends SSRC %x as configured: its packets go out",
                    number_, configured_);
      line = text;
      mismatch_ = false;
    }
    return true;
  }
  // seen_ counts only while mismatch_ is set, so its initial 0 cannot hide a first foreign SSRC of
  // 0.
  if (!mismatch_ || packetSsrc != seen_) {
    std::snprintf(text, sizeof text,
                  "camera %d sends SSRC %x, but in_ssrc_%d is %x: its packets are not carried "
                  "(the receiver would drop them)",
                  number_, packetSsrc, number_, configured_);
    line = text;
    mismatch_ = true;
    seen_ = packetSsrc;
  }
  return false;
}
