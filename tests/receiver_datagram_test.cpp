#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "receiver/datagram.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

std::vector<uint8_t> filled(int size, uint8_t first, uint8_t second) {
  std::vector<uint8_t> out(size > 2 ? size : 2, 0x55);
  out[0] = first;
  out[1] = second;
  out.resize(size);
  return out;
}

TEST(ReceiverDatagram, Classification) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool truncated;
    DatagramKind kind;
  };
  const std::vector<Case> cases = {
      {"empty", {}, false, DatagramKind::kTooShort},
      {"one byte keep-alive", bytes({0x80}), false, DatagramKind::kTooShort},
      {"log line without text", bytes({0x80, 0x7F}), false, DatagramKind::kLogLine},
      {"log line", filled(14, 0x80, 0x7F), false, DatagramKind::kLogLine},
      {"first byte not examined", filled(14, 0x00, 0x7F), false, DatagramKind::kLogLine},
      {"empty SSRC list", bytes({0x80, 0x7E}), false, DatagramKind::kSsrcList},
      {"SSRC list of six", filled(26, 0x80, 0x7E), false, DatagramKind::kSsrcList},
      {"2 bytes of media", bytes({0x80, 0x62}), false, DatagramKind::kShortMedia},
      {"11 bytes of media", filled(11, 0x80, 0x62), false, DatagramKind::kShortMedia},
      {"12-byte RTP header", filled(12, 0x80, 0x62), false, DatagramKind::kMedia},
      {"marker bit set", filled(1200, 0x80, 0xE2), false, DatagramKind::kMedia},
      {"payload type 127 with marker", filled(100, 0x80, 0xFF), false, DatagramKind::kMedia},
      {"exactly the working buffer", filled(2048, 0x80, 0x62), false, DatagramKind::kMedia},
      {"one byte over", filled(2049, 0x80, 0x62), false, DatagramKind::kOversize},
      {"oversize log line", filled(2049, 0x80, 0x7F), false, DatagramKind::kOversize},
      {"oversize SSRC list", filled(4000, 0x80, 0x7E), false, DatagramKind::kOversize},
      {"cut by the receive", filled(1200, 0x80, 0x62), true, DatagramKind::kOversize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyDatagram(c.data.data(), static_cast<int>(c.data.size()), c.truncated),
              c.kind);
  }
}

TEST(ReceiverDatagram, LogLineText) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int capacity;
    std::string text;
  };
  std::vector<uint8_t> abc = bytes({0x80, 0x7F, 'a', 'b', 'c'});
  std::vector<uint8_t> zero = bytes({0x80, 0x7F, 'a', 'b', 0, 'c'});
  std::vector<uint8_t> longLine(2 + 1500, 'x');
  longLine[0] = 0x80;
  longLine[1] = 0x7F;
  const std::vector<Case> cases = {
      {"abc", abc, kLogTextSize, "abc"},
      {"no text", bytes({0x80, 0x7F}), kLogTextSize, ""},
      {"ends at embedded zero", zero, kLogTextSize, "ab"},
      {"cut to the buffer", longLine, kLogTextSize, std::string(kLogTextSize - 1, 'x')},
      {"cut to a small buffer", abc, 3, "ab"},
      {"only the terminator fits", abc, 1, ""},
      // Spoofed lines must not reach a terminal with escape sequences or make lines of their own.
      {"escape sequence", bytes({0x80, 0x7F, 0x1B, '[', '2', 'J', 'a'}), kLogTextSize, "?[2Ja"},
      {"line breaks", bytes({0x80, 0x7F, 'a', '\r', '\n', 'b'}), kLogTextSize, "a??b"},
      {"tab, delete and high bytes", bytes({0x80, 0x7F, '\t', 0x7F, 0x80, 0xC3, 0xA9, '~'}),
       kLogTextSize, "?????~"},
      {"a sender's line as it is", bytes({0x80, 0x7F, ' ', '1', '.', '5', ',', ' ', '-', '%'}),
       kLogTextSize, " 1.5, -%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> text(c.capacity + 8, '#');
    // As the receiver prints it.
    int n = extractLogLine(c.data.data(), static_cast<int>(c.data.size()), text.data(), c.capacity);
    makePrintable(text.data(), n);
    EXPECT_EQ(n, static_cast<int>(c.text.size()));
    EXPECT_EQ(std::string(text.data()), c.text);
    // Nothing written past the capacity.
    EXPECT_EQ(text[c.capacity], '#');
  }
}

TEST(ReceiverDatagram, LogLinesAreRateLimited) {
  // Twenty lines at once, then one per 50 ms on average; what is refused is counted.
  struct Step {
    uint64_t t_us;
    int lines;
    int printed;
    int suppressedAfter;
  };
  const Step steps[] = {
      {1000000, 20, 20, 0},  // the burst
      {1000000, 5, 0, 5},    // nothing left
      {1025000, 1, 0, 1},    // half a line's budget
      {1050000, 2, 1, 1},    // one line's budget
      {3000000, 25, 20, 5},  // the budget is capped at the burst
      {2000000, 1, 0, 1},    // the clock went back: no budget from it
      {3100000, 2, 2, 0},    // 100 ms after the latest time seen
  };
  LogLineLimiter limiter(kLogLinesPerSecond, kLogLineBurst);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.t_us);
    int printed = 0;
    for (int i = 0; i < s.lines; i++) printed += limiter.allow(s.t_us) ? 1 : 0;
    EXPECT_EQ(printed, s.printed);
    EXPECT_EQ(limiter.takeSuppressed(), s.suppressedAfter);
  }
  // The sender's ten lines per second with -commandreport always pass, also when an outage
  // held up two seconds of them and they arrive together.
  LogLineLimiter steady(kLogLinesPerSecond, kLogLineBurst);
  for (int i = 0; i < 100; i++) EXPECT_TRUE(steady.allow(1000000 + 100000 * uint64_t(i)));
  LogLineLimiter afterOutage(kLogLinesPerSecond, kLogLineBurst);
  for (int i = 0; i < 20; i++) EXPECT_TRUE(afterOutage.allow(1000000));
}

TEST(ReceiverDatagram, SsrcListSetsPositions) {
  // Only a list as the sender writes it replaces the map; anything else (any datagram from the
  // sender's address whose second byte is 0x7E) leaves the old one, so forwarding goes on.
  struct Case {
    const char* name;
    int size;  // bytes of the packet taken from the list below
    bool taken;
    int nSources;  // the map afterwards: the old list of two, or the new one
  };
  // Header, then the SSRCs 1..8 (more than the six forwarding positions).
  std::vector<uint8_t> list = {0x80, 0x7E};
  for (uint32_t s = 1; s <= 8; ++s) {
    uint32_t v = 0x11223300u + s;
    list.insert(list.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  const std::vector<Case> cases = {
      {"one SSRC", 6, true, 1},
      {"three SSRCs", 14, true, 3},
      {"six SSRCs", 26, true, 6},
      {"header only", 2, false, 2},
      {"13 bytes: not whole SSRCs", 13, false, 2},
      {"seven SSRCs: more than the sender has", 30, false, 2},
      {"eight SSRCs", 34, false, 2},
  };
  const std::vector<uint8_t> old = {0x80, 0x7E, 0, 0, 0, 0xA1, 0, 0, 0, 0xA2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SsrcMap map;
    ASSERT_TRUE(applySsrcList(old.data(), static_cast<int>(old.size()), map));
    EXPECT_EQ(applySsrcList(list.data(), c.size, map), c.taken);
    EXPECT_EQ(map.nSources, c.nSources);
    for (int j = 0; j < 8; ++j) {
      EXPECT_EQ(map.positionOf(0x11223301u + j), c.taken && j < c.nSources ? j : -1);
    }
    EXPECT_EQ(map.positionOf(0xA2), c.taken ? -1 : 1);
  }
}

TEST(ReceiverDatagram, SsrcListMustLookLikeTheSenders) {
  SsrcMap map;
  const std::vector<uint8_t> good = bytes({0x80, 0x7E, 0, 0, 0, 7, 0, 0, 0, 8});
  ASSERT_TRUE(applySsrcList(good.data(), static_cast<int>(good.size()), map));
  const struct {
    const char* name;
    std::vector<uint8_t> packet;
  } refused[] = {
      {"first byte not 0x80", bytes({0x81, 0x7E, 0, 0, 0, 9})},
      {"an SSRC twice", bytes({0x80, 0x7E, 0, 0, 0, 9, 0, 0, 0, 10, 0, 0, 0, 9})},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(applySsrcList(c.packet.data(), static_cast<int>(c.packet.size()), map));
    EXPECT_EQ(map.nSources, 2);
    EXPECT_EQ(map.positionOf(8), 1);
  }
}

TEST(ReceiverDatagram, SsrcListWireOrderAndShrinking) {
  // Two cameras 0x11223344 and 0x0000abcd as the sender lays them out.
  const std::vector<uint8_t> two =
      bytes({0x80, 0x7E, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0xAB, 0xCD});
  const std::vector<uint8_t> one = bytes({0x80, 0x7E, 0x00, 0x00, 0xAB, 0xCD});
  SsrcMap map;
  applySsrcList(two.data(), static_cast<int>(two.size()), map);
  EXPECT_EQ(map.positionOf(0x11223344u), 0);
  EXPECT_EQ(map.positionOf(0x0000ABCDu), 1);
  EXPECT_EQ(rendererPort(map.positionOf(0x0000ABCDu)), 30132);
  // A shorter list hides the old entries even though they stay in the array.
  applySsrcList(one.data(), static_cast<int>(one.size()), map);
  EXPECT_EQ(map.nSources, 1);
  EXPECT_EQ(map.positionOf(0x0000ABCDu), 0);
  EXPECT_EQ(map.positionOf(0x11223344u), -1);
  EXPECT_EQ(map.ssrc[1], 0x0000ABCDu);
}

TEST(ReceiverDatagram, RendererPorts) {
  const int expected[kRendererStreams] = {30130, 30132, 30134, 30136, 30138, 30140};
  for (int i = 0; i < kRendererStreams; ++i) EXPECT_EQ(rendererPort(i), expected[i]) << i;
}

TEST(ReceiverDatagram, ParseRtpHeaderInNetworkOrder) {
  const std::vector<uint8_t> rtp =
      bytes({0x80, 0xE2, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0xDE, 0xAD, 0xBE, 0xEF});
  uint16_t seq = 0;
  uint32_t ts = 0, ssrc = 0;
  parseRtp(rtp.data(), seq, ts, ssrc);
  EXPECT_EQ(seq, 0xFFFE);
  EXPECT_EQ(ts, 0x01020304u);
  EXPECT_EQ(ssrc, 0xDEADBEEFu);
}

// Random datagrams, each in a buffer of exactly its own size so that the sanitizer build catches
// any read past the received bytes, handled the way the receive loop handles them.
TEST(ReceiverDatagram, RandomInputStaysInBounds) {
  std::mt19937 rng(20260101);  // fixed seed: a failure replays
  SsrcMap map;
  char text[kLogTextSize];
  for (int iter = 0; iter < 20000; ++iter) {
    int size = static_cast<int>(rng() % 2 == 0 ? rng() % 40 : rng() % 3000);
    std::vector<uint8_t> d(size);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    if (size >= 2 && rng() % 3 == 0) d[1] = rng() % 2 ? kInbandLogLine : kInbandSsrcList;
    const uint8_t* buf = d.data();
    switch (classifyDatagram(buf, size, false)) {
      case DatagramKind::kLogLine: {
        int n = extractLogLine(buf, size, text, kLogTextSize);
        ASSERT_LE(n, kLogTextSize - 1);
        ASSERT_EQ(static_cast<int>(strlen(text)), n);
        break;
      }
      case DatagramKind::kSsrcList:
        applySsrcList(buf, size, map);
        ASSERT_GE(map.nSources, 0);
        ASSERT_LE(map.nSources, kRendererStreams);
        break;
      case DatagramKind::kMedia: {
        ASSERT_GE(size, kRtpHeaderSize);
        ASSERT_LE(size, kWorkBufferSize);
        uint16_t seq;
        uint32_t ts, ssrc;
        parseRtp(buf, seq, ts, ssrc);
        int pos = map.positionOf(ssrc);
        ASSERT_LT(pos, kRendererStreams);
        break;
      }
      case DatagramKind::kTooShort:
        ASSERT_LT(size, 2);
        break;
      case DatagramKind::kShortMedia:
        ASSERT_LT(size, kRtpHeaderSize);
        break;
      case DatagramKind::kOversize:
        ASSERT_GT(size, kWorkBufferSize);
        break;
    }
  }
}

}  // namespace
