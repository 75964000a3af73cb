// Session descriptions for the streams the receiver forwards, so that an ordinary player can
// open a forwarded stream from a file.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

// The SDP of one H.264 stream (payload type 98, 90 kHz, packetization mode 1) arriving at
// addr:port. `ssrc` 0 leaves the SSRC line out; `title` names the session.
std::string h264Sdp(const std::string& addr, int port, uint32_t ssrc, const std::string& title);

}  // namespace tools
