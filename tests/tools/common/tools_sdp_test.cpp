/*
 * Pins the generated SDP text byte for byte, including line order and CRLF endings, for one H.264
 * video stream.
 */
#include <gtest/gtest.h>

#include "sdp.h"

namespace tools {
namespace {

TEST(Sdp, H264StreamOnTheForwardingPort) {
  // The SSRC goes in as 0x20000002 and must come out in decimal, as 536870914.
  EXPECT_EQ(h264Sdp("127.0.0.1", 30132, 0x20000002, "camera 2"),
            "v=0\r\n"
            "o=- 0 0 IN IP4 127.0.0.1\r\n"
            "s=camera 2\r\n"
            "c=IN IP4 127.0.0.1\r\n"
            "t=0 0\r\n"
            "m=video 30132 RTP/AVP 98\r\n"
            "a=rtpmap:98 H264/90000\r\n"
            "a=fmtp:98 packetization-mode=1\r\n"
            "a=ssrc:536870914 cname:camera\r\n"
            "a=recvonly\r\n");
  // Without an SSRC the line is left out.
  EXPECT_EQ(h264Sdp("127.0.0.1", 30130, 0, "x").find("a=ssrc"), std::string::npos);
}

}  // namespace
}  // namespace tools
