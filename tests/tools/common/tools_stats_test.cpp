#include <gtest/gtest.h>

#include <vector>

#include "camera_http.h"
#include "frame_model.h"
#include "http_request.h"
#include "media_stamp.h"
#include "stream_stats.h"

namespace tools {
namespace {

// One packet as the camera emulator sends it: RTP header, NAL unit header, stamp, filler.
std::vector<uint8_t> stampedPacket(uint16_t seq, uint64_t sent_us, bool marker, size_t size = 200) {
  std::vector<uint8_t> p(size, 0);
  writeRtpHeader(p.data(), marker, 98, seq, 1000, 0xabcd0001);
  MediaStamp s;
  s.sendTime_us = sent_us;
  p[kRtpHeaderBytes] = kStampNalOther;
  encodeMediaStamp(s, p.data() + kRtpHeaderBytes + kStampNalBytes);
  return p;
}

TEST(StreamStats, DelayFromStampsOnlyAndIntervalShares) {
  StreamStats st;
  const uint64_t t = 1766378123000000ull;
  // Interval 1: three stamped packets with 10, 20 and 30 ms of delay, one of them a frame end.
  auto a = stampedPacket(65535, t, false);
  auto b = stampedPacket(0, t, false);
  auto c = stampedPacket(2, t, true);  // 1 missing
  st.onPacket(a.data(), a.size(), t + 10000);
  st.onPacket(b.data(), b.size(), t + 20000);
  st.onPacket(c.data(), c.size(), t + 30000);
  // A packet whose stamp is damaged counts, but gives no delay.
  auto d = stampedPacket(3, t, false);
  d[kRtpHeaderBytes + 5] ^= 1;
  st.onPacket(d.data(), d.size(), t + 900000);
  // A datagram that is not RTP is counted as invalid and touches neither sequence nor delay.
  const uint8_t junk[5] = {1, 2, 3, 4, 5};
  st.onPacket(junk, sizeof(junk), t + 900000);

  IntervalFigures f;
  st.takeInterval(&f);
  EXPECT_EQ(f.packets, 5u);
  EXPECT_EQ(f.bytes, 4u * 200 + 5);
  EXPECT_EQ(f.frames, 1u);
  EXPECT_EQ(f.lost, 1);
  EXPECT_EQ(f.noStamp, 1u);
  EXPECT_EQ(f.invalid, 1u);
  EXPECT_EQ(f.delay.count(), 3u);
  EXPECT_EQ(f.delay.max_us(), 30000u);
  EXPECT_EQ(st.ssrc(), 0xabcd0001u);

  // Interval 2: the missing packet arrives late, so this interval's loss share is -1 and the
  // total comes back to 0; a stamp from the future counts as zero delay.
  auto late = stampedPacket(1, t + 2000000, false);
  st.onPacket(late.data(), late.size(), t + 1000000);
  st.takeInterval(&f);
  EXPECT_EQ(f.packets, 1u);
  EXPECT_EQ(f.lost, -1);
  EXPECT_EQ(f.reordered, 1u);
  EXPECT_EQ(f.delay.max_us(), 0u);
  EXPECT_EQ(st.seq().lost(), 0);
  EXPECT_EQ(st.delay().count(), 4u);
  EXPECT_EQ(st.packets(), 6u);
  EXPECT_EQ(st.invalid(), 1u);
}

// Random and mutated input into every parser of outside bytes: nothing may read out of bounds
// (the sanitizer build catches that) and the answers stay within their sets.
TEST(ParsersOnRandomInput, NeverMisbehave) {
  SplitMix64 rng(2024);
  const std::string valid =
      "GET /cgi-bin/set_h264?nr_h264_bandwidth=768&nr_h264_quality=7 HTTP/1.0\r\n"
      "Host: 10.0.0.2\r\nAuthorization: Basic dXNlcjpwdw==\r\n\r\n";
  const std::string key = "dXNlcjpwdw==";
  const auto packet = stampedPacket(7, 123456789, true, 64);
  StreamStats stats;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      size_t n = rng.next() % 300;
      for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(rng.next()));
    } else {
      text = valid;
      for (int m = 0; m < 4; ++m) text[rng.next() % text.size()] = static_cast<char>(rng.next());
      text.resize(rng.next() % (text.size() + 1));
    }
    HttpRequest r;
    HttpParseResult parsed = parseHttpRequest(text.data(), text.size(), 256, &r);
    CameraReply reply = handleCameraRequest(parsed, r, &key);
    ASSERT_TRUE(reply.status == 200 || reply.status == 400 || reply.status == 401 ||
                reply.status == 404 || reply.status == 405 || reply.status == 431)
        << reply.status;
    if (reply.status == 200) {
      ASSERT_TRUE(reply.command.bandwidth_kbps == -1 ||
                  (reply.command.bandwidth_kbps >= kMinBandwidth_kbps &&
                   reply.command.bandwidth_kbps <= kMaxBandwidth_kbps));
    }
    std::vector<QueryParam> params;
    parseQuery(text, &params);

    std::vector<uint8_t> bytes = packet;
    for (int m = 0; m < 3; ++m) bytes[rng.next() % bytes.size()] = static_cast<uint8_t>(rng.next());
    bytes.resize(rng.next() % (bytes.size() + 1));
    int offset = rtpPayloadOffset(bytes.data(), bytes.size());
    ASSERT_LE(offset, static_cast<int>(bytes.size()));
    MediaStamp s;
    if (offset >= 0) decodeMediaStamp(bytes.data() + offset, bytes.size() - offset, &s);
    stats.onPacket(bytes.data(), bytes.size(), 123456789 + round);
  }
  EXPECT_EQ(stats.packets(), 20000u);
}

}  // namespace
}  // namespace tools
