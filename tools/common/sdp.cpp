/*
 * Builds the description as text lines ended by CRLF; payload type 98 must stay the same in the
 * m=, rtpmap and fmtp lines, which refer to each other by it.
 */
#include "sdp.h"

#include <cinttypes>
#include <cstdio>

namespace tools {

std::string h264Sdp(const std::string& addr, int port, uint32_t ssrc, const std::string& title) {
  std::string s;
  s += "v=0\r\n";
  s += "o=- 0 0 IN IP4 " + addr + "\r\n";
  s += "s=" + title + "\r\n";
  s += "c=IN IP4 " + addr + "\r\n";
  s += "t=0 0\r\n";
  s += "m=video " + std::to_string(port) + " RTP/AVP 98\r\n";
  s += "a=rtpmap:98 H264/90000\r\n";
  s += "a=fmtp:98 packetization-mode=1\r\n";
  if (ssrc != 0) {
    char line[64];
    std::snprintf(line, sizeof(line), "a=ssrc:%" PRIu32 " cname:camera\r\n", ssrc);
    s += line;
  }
  s += "a=recvonly\r\n";
  return s;
}

}  // namespace tools
