/*
 * Checks how test media is built and measured: the stamp carried in a payload or in an RTP header
 * extension, the RTP header and timestamp, the split of a frame into packets, and the model that
 * chooses frame sizes. Byte layouts are compared with literal arrays, so that an encoder and
 * decoder sharing the same mistake cannot pass on a round trip alone. Malformed packets must be
 * refused without a result. The size model is judged by totals over many frames.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame_model.h"
#include "media_stamp.h"

namespace tools {
namespace {

TEST(MediaStamp, RoundTripsEveryField) {
  const MediaStamp cases[] = {
      {0, 0, 0, 1, 0},
      {1766378123456789ull, 123456, 7, 8, kMediaStampKeyFrame},
      {~0ull, ~0u, 0xFFFF, 0xFFFF, 0xFF},  // every bit of every field set
  };
  for (const MediaStamp& s : cases) {
    SCOPED_TRACE(s.sendTime_us);
    uint8_t buf[kMediaStampSize];
    encodeMediaStamp(s, buf);
    MediaStamp d;
    ASSERT_TRUE(decodeMediaStamp(buf, sizeof(buf), &d));
    EXPECT_EQ(d.sendTime_us, s.sendTime_us);
    EXPECT_EQ(d.frameNumber, s.frameNumber);
    EXPECT_EQ(d.packetIndex, s.packetIndex);
    EXPECT_EQ(d.packetCount, s.packetCount);
    EXPECT_EQ(d.flags, s.flags);
  }
}

TEST(MediaStamp, FieldsAreBigEndianAtFixedOffsets) {
  uint8_t buf[kMediaStampSize];
  encodeMediaStamp({0x0102030405060708ull, 0x090A0B0C, 0x0D0E, 0x0F10, 1}, buf);
  // After the four marker bytes come the time at 4, frame number at 12, packet index at 16, packet
  // count at 18 and flags at 20. The comparison stops after 22 bytes, so anything behind them is
  // not pinned here.
  const uint8_t expected[22] = {'M', 'S', '1', '~', 1,  2,  3,  4,  5,  6, 7,
                                8,   9,   10,  11,  12, 13, 14, 15, 16, 1, 0};
  EXPECT_EQ(std::memcmp(buf, expected, sizeof(expected)), 0);
}

TEST(MediaStamp, RefusesDamageAndShortPayloads) {
  uint8_t good[kMediaStampSize];
  encodeMediaStamp({1766378123456789ull, 42, 1, 3, 0}, good);
  MediaStamp d;
  EXPECT_FALSE(decodeMediaStamp(good, kMediaStampSize - 1, &d));
  // Any single flipped bit anywhere in the stamp is caught.
  for (size_t byte = 0; byte < kMediaStampSize; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      // A new copy for each flip keeps the damage to exactly one bit.
      uint8_t bad[kMediaStampSize];
      std::memcpy(bad, good, sizeof(bad));
      bad[byte] ^= static_cast<uint8_t>(1u << bit);
      // The trace number gives the position: 83 means byte 10, bit 3.
      SCOPED_TRACE(byte * 8 + bit);
      EXPECT_FALSE(decodeMediaStamp(bad, sizeof(bad), &d));
    }
  }
  const uint8_t zeros[kMediaStampSize] = {};
  EXPECT_FALSE(decodeMediaStamp(zeros, sizeof(zeros), &d));
}

// The payload starts after 12 fixed bytes, 4 per CSRC and the extension if there is one: two CSRCs
// give 12 + 8 = 20. An offset equal to the packet length is valid and means an empty payload; -1
// means the header cannot be trusted to fit or is not version 2.
TEST(RtpPayloadOffset, Cases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    int offset;
  };
  std::vector<uint8_t> plain(20, 0);
  // In the first byte the top two bits are the version, 0x10 marks an extension and the low four
  // bits count the CSRCs.
  plain[0] = 0x80;
  std::vector<uint8_t> csrc2(28, 0);
  csrc2[0] = 0x82;
  std::vector<uint8_t> ext(24, 0);
  ext[0] = 0x90;
  ext[15] = 1;  // one extension word after the 4-byte extension head
  std::vector<uint8_t> extCut = ext;
  // The extension ends at 12 + 4 + 4 = 20, so 19 bytes cut it one short.
  extCut.resize(19);
  std::vector<uint8_t> v1 = plain;
  v1[0] = 0x40;
  const Case cases[] = {
      {"fixed header", plain, 12},
      {"header only", std::vector<uint8_t>(plain.begin(), plain.begin() + 12), 12},
      {"two CSRCs", csrc2, 20},
      {"extension", ext, 20},
      {"extension longer than the packet", extCut, -1},
      {"CSRCs beyond the packet", std::vector<uint8_t>(csrc2.begin(), csrc2.begin() + 16), -1},
      {"too short", std::vector<uint8_t>(plain.begin(), plain.begin() + 11), -1},
      {"version 1", v1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rtpPayloadOffset(c.packet.data(), c.packet.size()), c.offset);
  }
}

TEST(StampExtension, AddedBeforeThePayloadAndFoundAgain) {
  std::vector<uint8_t> packet(40);
  writeRtpHeader(packet.data(), true, 98, 5, 6, 7);
  // Each payload byte holds its own index, so a shifted or overwritten payload shows up in the
  // comparison below.
  for (size_t i = 12; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i);
  uint8_t out[128];
  size_t outLength = 0;
  ASSERT_TRUE(addStampExtension(packet.data(), packet.size(), 0x0102030405060708ull, 0xA0B0C0D0,
                                out, sizeof(out), &outLength));
  ASSERT_EQ(outLength, packet.size() + kStampExtensionBytes);
  EXPECT_EQ(out[0], 0x90);  // version 2 with the extension bit
  // Adding the extension may change the first header byte only; marker, payload type, sequence
  // number, timestamp and SSRC stay as they were.
  EXPECT_EQ(std::memcmp(out + 1, packet.data() + 1, 11), 0);
  // 0xBEDE announces one-byte element heads and 4 is the length in 32-bit words. In 0x1B the id is
  // 1 and the length field 11 means 12 data bytes: 8 of time and 4 of frame number. Head and data
  // make 13 bytes, and 3 of padding fill the 16.
  const uint8_t head[] = {0xBE, 0xDE, 0, 4, 0x1B, 1, 2, 3, 4, 5, 6, 7, 8, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(std::memcmp(out + 12, head, sizeof(head)), 0);
  // The payload is untouched, right after the extension.
  ASSERT_EQ(rtpPayloadOffset(out, outLength), 12 + static_cast<int>(kStampExtensionBytes));
  EXPECT_EQ(std::memcmp(out + 32, packet.data() + 12, packet.size() - 12), 0);
  MediaStamp s;
  ASSERT_TRUE(findStampExtension(out, outLength, &s));
  EXPECT_EQ(s.sendTime_us, 0x0102030405060708ull);
  EXPECT_EQ(s.frameNumber, 0xA0B0C0D0u);

  // Refusals: an extension already present, too little room; and no stamp in a plain packet.
  size_t again = 0;
  uint8_t out2[128];
  EXPECT_FALSE(addStampExtension(out, outLength, 1, 1, out2, sizeof(out2), &again));
  // The result needs 40 + 20 = 60 bytes, so a room of 59 is one too small.
  EXPECT_FALSE(addStampExtension(packet.data(), packet.size(), 1, 1, out2, 59, &again));
  EXPECT_FALSE(findStampExtension(packet.data(), packet.size(), &s));
}

TEST(StampExtension, ForeignExtensionsAreWalkedOrRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> extension;  // after the 12-byte header
    bool found;
  };
  std::vector<uint8_t> ours = {0xBE, 0xDE, 0, 4, 0x1B, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0};
  // Here an element with id 2 and two data bytes comes first, then one zero byte of padding. The
  // search has to step over both to reach the stamp.
  std::vector<uint8_t> afterOther = {0xBE, 0xDE, 0, 5, 0x21, 0xAA, 0xBB, 0, 0x1B, 0, 0, 0,
                                     0,    0,    0, 0, 9,    0,    0,    0, 7,    0, 0, 0};
  std::vector<uint8_t> twoByteForm = ours;
  // 0x1000 marks two-byte element heads, which this reader does not accept.
  twoByteForm[0] = 0x10;
  twoByteForm[1] = 0x00;
  std::vector<uint8_t> wrongLength = ours;
  // The length field 10 means 11 data bytes, one fewer than a stamp needs.
  wrongLength[4] = 0x1A;
  // This element claims 16 data bytes where 3 are left, so the walk must stop instead of reading
  // on into the payload.
  std::vector<uint8_t> overruns = {0xBE, 0xDE, 0, 1, 0x2F, 0, 0, 0};
  const Case cases[] = {
      {"ours", ours, true},
      {"after another element and padding", afterOther, true},
      {"two-byte form", twoByteForm, false},
      {"id 1 with another length", wrongLength, false},
      {"element longer than the extension", overruns, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> p(12);
    writeRtpHeader(p.data(), false, 98, 1, 2, 3);
    // The header writer leaves the extension bit clear, so it is set by hand before the extension
    // is appended.
    p[0] |= 0x10;
    p.insert(p.end(), c.extension.begin(), c.extension.end());
    p.resize(p.size() + 10);
    MediaStamp s;
    ASSERT_EQ(findStampExtension(p.data(), p.size(), &s), c.found);
    if (c.found) {
      EXPECT_EQ(s.sendTime_us, 9u);
      EXPECT_EQ(s.frameNumber, 7u);
    }
  }
}

TEST(RtpHeader, Layout) {
  uint8_t h[kRtpHeaderBytes];
  writeRtpHeader(h, true, 98, 0xFFFF, 0x01020304, 0x11223344);
  // 0xE2 is the marker bit 0x80 together with payload type 98, which is 0x62.
  const uint8_t expected[] = {0x80, 0xE2, 0xFF, 0xFF, 1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(std::memcmp(h, expected, sizeof(expected)), 0);
  writeRtpHeader(h, false, 98, 0, 0, 0);
  EXPECT_EQ(h[1], 98);
}

TEST(RtpTimestamp, NinetyKilohertzWithoutDrift) {
  // One frame at 30 fps is 90000 / 30 = 3000 ticks, added to the start value of 1000.
  EXPECT_EQ(rtpTimestamp(1000, 1, 30.0), 4000u);
  // 29.97 fps: frame 30000 is exactly 1001 s later, 90090000 ticks, with no accumulated error.
  EXPECT_EQ(rtpTimestamp(0, 30000, 30000.0 / 1001.0), 90090000u);
  EXPECT_EQ(rtpTimestamp(0xFFFFFFFFu, 1, 30.0), 2999u);  // wraps
}

// The count is the frame size divided by the limit, rounded up, and the bytes are spread evenly:
// 1189 bytes become 595 and 594, not 1188 and 1. An empty frame gives no packets.
TEST(Packetizer, SplitsIntoNearlyEqualPacketsWithinTheLimit) {
  struct Case {
    size_t frame;
    size_t maxPayload;
    size_t count;
  };
  const Case cases[] = {{24, 1188, 1},   {1188, 1188, 1},    {1189, 1188, 2},
                        {4000, 1188, 4}, {100000, 1188, 85}, {0, 1188, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    ASSERT_EQ(packetCount(c.frame, c.maxPayload), c.count);
    size_t sum = 0;
    size_t smallest = c.maxPayload;
    size_t largest = 0;
    for (size_t i = 0; i < c.count; ++i) {
      size_t b = packetPayloadBytes(c.frame, c.maxPayload, i);
      EXPECT_LE(b, c.maxPayload);
      sum += b;
      smallest = std::min(smallest, b);
      largest = std::max(largest, b);
    }
    EXPECT_EQ(sum, c.frame);
    // Without packets, largest stays 0 and smallest stays at the limit, so the unsigned
    // subtraction would wrap to a huge number.
    if (c.count > 0) {
      EXPECT_LE(largest - smallest, 1u);
    }
    // An index just past the last packet must give 0 bytes.
    EXPECT_EQ(packetPayloadBytes(c.frame, c.maxPayload, c.count), 0u);
  }
}

TEST(FrameSizer, AverageFollowsTheRateAndKeyFramesAreLarger) {
  struct Case {
    const char* name;
    FrameModelConfig config;
    double rate_bps;
  };
  const Case cases[] = {
      {"defaults at 1 Mbit/s", {}, 1e6},
      {"no variation, key every 10 at 3x", {30.0, 10, 3.0, 0.0}, 2048e3},
      {"only the first frame is a key frame", {25.0, 0, 4.0, 0.05}, 512e3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSizer sizer(c.config, 7);
    // Whole key intervals over 20 s, so the key frames' share is exact.
    const uint32_t frames = static_cast<uint32_t>(c.config.fps * 20);
    double total = 0;
    double keyTotal = 0;
    double normalTotal = 0;
    int keys = 0;
    for (uint32_t f = 0; f < frames; ++f) {
      double b = static_cast<double>(sizer.frameBytes(f, c.rate_bps));
      total += b;
      if (sizer.isKeyFrame(f)) {
        // A key interval of 0 still makes frame 0 a key frame, so the division by keys below has a
        // divisor in each case.
        keyTotal += b;
        ++keys;
      } else {
        normalTotal += b;
      }
    }
    double rate = total * 8.0 / 20.0;
    // With interval 0, a single key frame of 4 times the normal size can add about 3 normal frames
    // to 500, or 0.6 %, so the bound is wider there.
    EXPECT_NEAR(rate, c.rate_bps, c.rate_bps * (c.config.keyInterval == 0 ? 0.03 : 0.01));
    double ratio = (keyTotal / keys) / (normalTotal / (frames - keys));
    EXPECT_NEAR(ratio, c.config.keyFactor, c.config.keyFactor * 0.06);
  }
}

// All three sizers are asked for the same frames in the same order, so the comparison also holds
// if a size depends on earlier calls.
TEST(FrameSizer, SameSeedSameSizesAndAFloorForTinyRates) {
  FrameSizer a({}, 99);
  FrameSizer b({}, 99);
  FrameSizer other({}, 100);
  bool differs = false;
  for (uint32_t f = 0; f < 100; ++f) {
    size_t x = a.frameBytes(f, 1e6);
    EXPECT_EQ(x, b.frameBytes(f, 1e6));
    // One differing size is enough; two seeds may agree on some frames.
    differs |= x != other.frameBytes(f, 1e6);
  }
  EXPECT_TRUE(differs);
  EXPECT_EQ(a.frameBytes(5, 0.0), FrameSizer::kMinFrameBytes);
  // The floor must hold a whole stamp, so that even the smallest frame has room for one.
  EXPECT_GE(FrameSizer::kMinFrameBytes, kMediaStampSize);
}

}  // namespace
}  // namespace tools
