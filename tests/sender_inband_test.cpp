/*
 * Tests the two packets the sender builds for its own data: a log line and the list of SSRCs. Both
 * start with 0x80, and the second byte tells them apart, 0x7F for the log and 0x7E for the list. A
 * log line is first formatted as text and then copied behind those two bytes, so the formatter has
 * to leave room for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender/log_line.h"
#include "wire/inband_packet.h"

namespace {

TEST(SenderLogLine, FormatAndPacket) {
  struct Case {
    const char* name;
    float t;
    const char* shortLog;
    std::string line;
  } cases[] = {
      // The time right-aligned in eight characters, three decimals, then ", ", the log, " ".
      {"12.3456 s, one character", 12.3456f, "x", "  12.346, x "},
      {"zero", 0.0f, "", "   0.000,  "},
      {"wider than eight characters", 123456.5f, "ab", "123456.500, ab "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char line[kInbandBufferSize];
    int n = formatSenderLogLine(c.t, c.shortLog, line, sizeof line);
    EXPECT_EQ(std::string(line, static_cast<size_t>(n)), c.line);
    uint8_t pkt[kInbandBufferSize];
    int len = buildLogLinePacket(line, n, pkt, sizeof pkt);
    // The two extra bytes are the header; the terminating zero of the line is not sent.
    ASSERT_EQ(len, n + 2);
    EXPECT_EQ(pkt[0], 0x80);
    EXPECT_EQ(pkt[1], 0x7F);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pkt + 2), static_cast<size_t>(n)), c.line);
  }
}

TEST(SenderLogLine, LongLogIsCutSoLineAndPacketMatch) {
  std::string longLog(3000, 'q');
  char line[kInbandBufferSize];
  int n = formatSenderLogLine(1.0f, longLog.c_str(), line, sizeof line);
  // Two bytes below the buffer size, so that line and header together fill a packet of the same
  // size exactly.
  EXPECT_EQ(n, kInbandBufferSize - 2);
  EXPECT_EQ(std::string(line).size(), static_cast<size_t>(n));
  uint8_t pkt[kInbandBufferSize];
  EXPECT_EQ(buildLogLinePacket(line, n, pkt, sizeof pkt), kInbandBufferSize);
  // The cut takes the closing space too, so the packet ends in the log's own text.
  EXPECT_EQ(pkt[kInbandBufferSize - 1], 'q');
}

TEST(SsrcListPacket, Layout) {
  const uint32_t two[] = {0x11223344, 0x0000abcd};
  uint8_t pkt[kInbandBufferSize] = {};
  // Two header bytes and four per SSRC: 2 + 2 * 4 = 10, each SSRC with its highest byte first.
  ASSERT_EQ(buildSsrcListPacket(two, 2, pkt, sizeof pkt), 10);
  EXPECT_EQ(std::vector<uint8_t>(pkt, pkt + 10),
            (std::vector<uint8_t>{0x80, 0x7E, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0xAB, 0xCD}));

  const uint32_t six[] = {1, 2, 3, 4, 5, 0xFFFFFFFF};
  ASSERT_EQ(buildSsrcListPacket(six, 6, pkt, sizeof pkt), 26);
  // SSRC number i, from 0, starts at byte 2 + 4 * i: the first ends at byte 5, the sixth takes
  // bytes 22 to 25.
  EXPECT_EQ(pkt[5], 1);
  EXPECT_EQ(pkt[22], 0xFF);
  EXPECT_EQ(pkt[25], 0xFF);

  // One byte short of the 26 needed: the result is 0, not a shortened list.
  EXPECT_EQ(buildSsrcListPacket(six, 6, pkt, 25), 0);  // does not fit
}

}  // namespace
