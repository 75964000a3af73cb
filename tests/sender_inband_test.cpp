/*
 * Checks the text and bytes the sender puts in band for the receiver: the log line, the command
 * line with one entry per camera, and the list of SSRCs. A line is first formatted into a buffer,
 * then buildLogLinePacket puts two header bytes before it. The formatters therefore have to leave
 * room for that header, and the cases at the size limits check that line and packet still agree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sender/camera_turn.h"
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
    // Two header bytes and the text, without a terminating zero: the 12 characters of the first
    // case make a packet of 14.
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
  // The cut leaves exactly the two header bytes free, so the packet below fills its buffer and
  // still ends in the log's last character.
  EXPECT_EQ(n, kInbandBufferSize - 2);
  EXPECT_EQ(std::string(line).size(), static_cast<size_t>(n));
  uint8_t pkt[kInbandBufferSize];
  EXPECT_EQ(buildLogLinePacket(line, n, pkt, sizeof pkt), kInbandBufferSize);
  EXPECT_EQ(pkt[kInbandBufferSize - 1], 'q');
}

// The command line: a camera still at its start values, one commanded below its target by the
// queue drain with a key frame, one whose latest command was a key frame alone.
TEST(SenderCommandLine, FormatsEachCameraInOrder) {
  // cams[0] takes no command, so its entry shows what a fresh log holds: 1024, quality 9, no
  // target, reason "start" and a count of 0.
  CameraCommandLog cams[3];
  // The target is printed in kbit/s, 2100000 as 2100, and 0.6 of it is the 1260000 commanded. The
  // key frame flag adds "+key" to the reason.
  cams[1].take({2100000.0f, 0.6f, 1260000.0f, 1024, 5, true, CommandReason::kDrain});
  cams[2].take({3000000.0f, 1.0f, 3000000.0f, 3072, 3, false, CommandReason::kTarget});
  // A command for a key frame alone must not wipe the step, quality and target of the one before:
  // the entry keeps 3072 3 3000, while the reason becomes "key" and the count 2.
  cams[2].take({-1.0f, 1.0f, -1.0f, 0, 0, true, CommandReason::kKey});
  const uint32_t ssrc[3] = {0x11110001u, 0xABCDEF01u, 0x5u};
  // Counts beyond 32 bits stay whole: a sender runs for months.
  const CameraDropCounts drops[3] = {{0, 0}, {12, 3}, {5000000000ull, 1}};
  char line[kInbandBufferSize];
  const int n = formatCommandLine(12.3456f, cams, drops, ssrc, 3, line, sizeof line);
  EXPECT_EQ(std::string(line, static_cast<size_t>(n)),
            "commands 12.346  cam1 0x11110001 1024 9 0 1.00 start 0 0 0  "
            "cam2 0xabcdef01 1024 5 2100 0.60 drain+key 1 12 3  "
            "cam3 0x00000005 3072 3 3000 1.00 key 2 5000000000 1");
}

TEST(SenderCommandLine, CutToTheBufferAndThePacket) {
  CameraCommandLog cams[6];
  const uint32_t ssrc[6] = {1, 2, 3, 4, 5, 6};
  // The longest counts there can be: six cameras still fit the packet.
  CameraDropCounts drops[6];
  for (CameraDropCounts& d : drops) d = {UINT64_MAX, UINT64_MAX};
  char full[kInbandBufferSize];
  const int whole = formatCommandLine(1.0f, cams, drops, ssrc, 6, full, sizeof full);
  ASSERT_LT(whole, kInbandBufferSize - kInbandHeaderSize);
  // A size of 1 leaves room for the terminating zero only, so the line is empty. Every cut line
  // must be a prefix of the whole one.
  for (int size : {1, 20, 60, 61}) {
    SCOPED_TRACE(size);
    char line[kInbandBufferSize];
    const int n = formatCommandLine(1.0f, cams, drops, ssrc, 6, line, size);
    EXPECT_EQ(n, size - 1);
    EXPECT_EQ(std::string(line), std::string(full, static_cast<size_t>(n)));
  }
}

TEST(SsrcListPacket, Layout) {
  const uint32_t two[] = {0x11223344, 0x0000abcd};
  uint8_t pkt[kInbandBufferSize] = {};
  // Two header bytes and four for each SSRC, most significant byte first: 2 + 2 x 4 = 10.
  ASSERT_EQ(buildSsrcListPacket(two, 2, pkt, sizeof pkt), 10);
  EXPECT_EQ(std::vector<uint8_t>(pkt, pkt + 10),
            (std::vector<uint8_t>{0x80, 0x7E, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0xAB, 0xCD}));

  const uint32_t six[] = {1, 2, 3, 4, 5, 0xFFFFFFFF};
  ASSERT_EQ(buildSsrcListPacket(six, 6, pkt, sizeof pkt), 26);
  // Byte 5 is the low byte of the first SSRC; the sixth fills bytes 22 to 25.
  EXPECT_EQ(pkt[5], 1);
  EXPECT_EQ(pkt[22], 0xFF);
  EXPECT_EQ(pkt[25], 0xFF);

  // One byte short of the 26 needed: the list is refused whole, not cut as the text lines are.
  EXPECT_EQ(buildSsrcListPacket(six, 6, pkt, 25), 0);  // does not fit
}

}  // namespace
