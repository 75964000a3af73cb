// The resent copy on the wire and at the receiver: the codec, a receiver that does not know it,
// and the forwarding of copies and originals (each packet once).
#include <gtest/gtest.h>

#include <vector>

#include "receiver/datagram.h"
#include "receiver/resend_dedupe.h"
#include "wire/resend_packet.h"

namespace {

std::vector<uint8_t> rtpPacket(int size, uint16_t seqNr, uint32_t ssrc) {
  std::vector<uint8_t> p(static_cast<size_t>(size), 0xA5);
  p[0] = 0x80;
  p[1] = 98;
  p[2] = static_cast<uint8_t>(seqNr >> 8);
  p[3] = static_cast<uint8_t>(seqNr);
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return p;
}

TEST(ResendPacket, RoundTripAndLimits) {
  struct Case {
    const char* name;
    int rtpBytes;
    int room;
    int copyBytes;  // 0: refused
  };
  const Case cases[] = {
      {"a bare RTP header", 12, 100, 14},         {"a media packet", 1200, 2000, 1202},
      {"exactly the room", 1998, 2000, 2000},     {"no room for the header", 1999, 2000, 0},
      {"shorter than an RTP header", 11, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> rtp = rtpPacket(c.rtpBytes < 12 ? 12 : c.rtpBytes, 4711, 0x1234);
    std::vector<uint8_t> out(static_cast<size_t>(c.room));
    const int n = buildResendCopy(rtp.data(), c.rtpBytes, out.data(), c.room);
    ASSERT_EQ(n, c.copyBytes);
    if (n == 0) continue;
    EXPECT_TRUE(isResendCopy(out.data(), n));
    const std::vector<uint8_t> inner(out.begin() + kResendCopyHeaderSize, out.begin() + n);
    EXPECT_EQ(inner, std::vector<uint8_t>(rtp.begin(), rtp.begin() + c.rtpBytes));
  }
  // Nothing the sender sends besides copies reads as one.
  const std::vector<uint8_t> media = rtpPacket(1200, 1, 2);
  const uint32_t ssrcs[2] = {1, 2};
  uint8_t list[16];
  const int listBytes = buildSsrcListPacket(ssrcs, 2, list, sizeof list);
  EXPECT_FALSE(isResendCopy(media.data(), 1200));
  EXPECT_FALSE(isResendCopy(list, listBytes));
}

// A receiver without the copy's handling classifies it with classifyDatagram and hands an SSRC
// list to applySsrcList: the copy must be refused there, leaving the stream map as it was, so
// that it is neither forwarded nor acknowledged. Sizes cover a copy as short as an SSRC list of
// every length and the largest media packet.
TEST(ResendPacket, AReceiverWithoutItDropsTheCopy) {
  SsrcMap map;
  const uint32_t ssrcs[2] = {0x1234, 0x5678};
  uint8_t list[16];
  ASSERT_TRUE(applySsrcList(list, buildSsrcListPacket(ssrcs, 2, list, sizeof list), map));
  for (int rtpBytes : {12, 16, 20, 24, 28, 100, 1200, 2000 - kResendCopyHeaderSize}) {
    SCOPED_TRACE(rtpBytes);
    const std::vector<uint8_t> rtp = rtpPacket(rtpBytes, 7, 0x1234);
    std::vector<uint8_t> copy(2048);
    const int n = buildResendCopy(rtp.data(), rtpBytes, copy.data(), 2048);
    ASSERT_GT(n, 0);
    EXPECT_EQ(classifyDatagram(copy.data(), n, false), DatagramKind::kSsrcList);
    EXPECT_FALSE(applySsrcList(copy.data(), n, map));
    EXPECT_EQ(map.nSources, 2);
    EXPECT_EQ(map.positionOf(0x1234), 0);
    EXPECT_EQ(map.positionOf(0x5678), 1);
  }
}

// One arrival at the receiver and whether it is forwarded.
struct Arrival {
  bool copy;
  uint16_t seqNr;
  bool forwarded;
};

void replay(ResendDedupe& d, const std::vector<Arrival>& arrivals) {
  for (size_t i = 0; i < arrivals.size(); ++i) {
    const Arrival& a = arrivals[i];
    SCOPED_TRACE("arrival " + std::to_string(i) + (a.copy ? " copy " : " original ") +
                 std::to_string(a.seqNr));
    EXPECT_EQ(a.copy ? d.forwardCopy(0, a.seqNr) : d.forwardOriginal(0, a.seqNr), a.forwarded);
  }
}

TEST(ResendDedupe, EachPacketForwardedOnce) {
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
  };
  const Case cases[] = {
      {"without copies every original goes, a repeated one too",
       {{false, 1, true}, {false, 2, true}, {false, 2, true}, {false, 1, true}}},
      {"copy then its late original",
       {{false, 1, true}, {true, 2, true}, {false, 3, true}, {false, 2, false}}},
      {"after the first copy, original then copy",
       {{true, 10, true}, {false, 11, true}, {true, 11, false}, {false, 12, true}}},
      {"a copy twice", {{true, 10, true}, {true, 10, false}}},
      {"wrap at 65535",
       {{true, 65534, true},
        {false, 65535, true},
        {false, 0, true},
        {true, 0, false},
        {true, 65535, false},
        {false, 65534, false},
        {true, 1, true},
        {false, 1, false}}},
      {"a window further on the numbers are new again",
       {{true, 100, true},
        {false, 100 + ResendDedupe::kWindow, true},
        {true, 100 + ResendDedupe::kWindow, false},
        {false, 100, true}}},
      {"a number far behind is not remembered: forwarded",
       {{true, 5000, true}, {true, 5000 - ResendDedupe::kWindow, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResendDedupe d;
    replay(d, c.arrivals);
  }
}

TEST(ResendDedupe, StreamsApartCountedAndReset) {
  ResendDedupe d;
  EXPECT_TRUE(d.forwardCopy(0, 7));
  EXPECT_TRUE(d.forwardCopy(1, 7)) << "another stream's number";
  EXPECT_TRUE(d.forwardOriginal(2, 7)) << "a stream without copies";
  EXPECT_FALSE(d.forwardCopy(0, 7));
  EXPECT_FALSE(d.forwardOriginal(1, 7));
  EXPECT_FALSE(d.forwardCopy(kRendererStreams, 7)) << "no stream at that position";
  EXPECT_EQ(d.counters().copiesReceived, 3u);
  EXPECT_EQ(d.counters().copiesForwarded, 2u);
  EXPECT_EQ(d.counters().duplicates, 1u);
  EXPECT_EQ(d.counters().lateOriginals, 1u);
  d.reset();
  EXPECT_TRUE(d.forwardOriginal(1, 7)) << "after a reset the stream is as without copies";
  EXPECT_TRUE(d.forwardOriginal(1, 7));
}

}  // namespace
