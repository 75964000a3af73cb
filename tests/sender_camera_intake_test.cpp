/*
 * Tests what is decided for one datagram that claims to come from a camera. A table varies the
 * source address, size, payload type and marker bit one at a time around a packet that is carried.
 * The second test then sends three packets through a single CameraSsrcCheck, because that object
 * remembers what it saw between calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "sender/camera_intake.h"
#include "wire/rtp_header.h"

namespace {

constexpr uint32_t kCamera = 0x0A00000A;  // the camera's address
// Differs from kCamera in the top byte alone, so a comparison that skipped that byte would fail
// the test.
constexpr uint32_t kOther = 0x0B00000A;
constexpr uint32_t kSsrc = 0x1a2b;

TEST(CameraIntake, CarriesOnlyThisCamerasRtpOfPayloadType98UnderItsSsrc) {
  struct Case {
    const char* what;
    uint32_t from;
    int size;
    uint8_t secondByte;  // marker bit and payload type
    uint32_t ssrc;
    CameraIntake verdict;
  };
  const Case cases[] = {
      {"carried", kCamera, 1200, 98, kSsrc, CameraIntake::kCarry},
      {"the marker bit plays no part", kCamera, 1200, kRtpMarkerBit | 98, kSsrc,
       CameraIntake::kCarry},
      {"a bare header is carried", kCamera, kRtpHeaderSize, 98, kSsrc, CameraIntake::kCarry},
      {"another address, before anything else", kOther, 1200, 98, kSsrc,
       CameraIntake::kOtherSource},
      {"one byte short of a header", kCamera, kRtpHeaderSize - 1, 98, kSsrc, CameraIntake::kShort},
      {"empty", kCamera, 0, 98, kSsrc, CameraIntake::kShort},
      {"payload type 97", kCamera, 1200, 97, kSsrc, CameraIntake::kOtherPayloadType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer holds a complete header in every case, even for size 0, so kShort can only come
    // from the size argument.
    unsigned char packet[1200] = {};
    writeRtpHeader(packet, false, 0, 0x4321, 0x12345678, c.ssrc);
    // Replaces the whole byte written above with payload type 0, so the table controls marker bit
    // and type together.
    packet[1] = c.secondByte;
    CameraSsrcCheck check(2, kSsrc);
    // Every case must end with an empty line, so this shows that the call clears it on each
    // verdict in the table.
    std::string line = "stale";
    const CameraIntakeDecision d =
        decideCameraDatagram(packet, c.size, c.from, kCamera, check, line);
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(line, "");
    if (c.verdict == CameraIntake::kCarry) {
      EXPECT_EQ(d.seqNr, 0x4321);
      EXPECT_EQ(d.timestamp, 0x12345678u);
    }
  }
}

TEST(CameraIntake, AnotherSsrcIsDroppedWithTheChecksMessageAndOnlyCheckedPacketsReachTheCheck) {
  unsigned char packet[200] = {};
  CameraSsrcCheck check(2, kSsrc);
  std::string line;
  writeRtpHeader(packet, false, 98, 1, 0, 0x5eed);
  EXPECT_EQ(decideCameraDatagram(packet, 200, kCamera, kCamera, check, line).verdict,
            CameraIntake::kOtherSsrc);
  EXPECT_EQ(line,
            "camera 2 sends SSRC 5eed, but in_ssrc_2 is 1a2b: its packets are not carried (the "
            "receiver would drop them)");
  // A packet that fails an earlier check does not count as the camera coming back.
  writeRtpHeader(packet, false, 97, 2, 0, kSsrc);
  EXPECT_EQ(decideCameraDatagram(packet, 200, kCamera, kCamera, check, line).verdict,
            CameraIntake::kOtherPayloadType);
  EXPECT_EQ(line, "");
  writeRtpHeader(packet, false, 98, 3, 0, kSsrc);
  EXPECT_EQ(decideCameraDatagram(packet, 200, kCamera, kCamera, check, line).verdict,
            CameraIntake::kCarry);
  // Shows that the packet of type 97 never reached the check: it had the configured SSRC too, so
  // it would have used up this message and left the line empty here.
  EXPECT_EQ(line, "camera 2 sends SSRC 1a2b as configured: its packets go out");
}

}  // namespace
