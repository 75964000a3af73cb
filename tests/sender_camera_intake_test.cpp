/*
 * Feeds hand-built datagrams, packet sizes and clock values to the sender's camera intake and
 * compares verdicts and log lines. A datagram is judged by decideCameraDatagram, which fills in
 * the line to print. The reports and the return detector are driven directly, with times passed in
 * as microseconds, so no test waits on a real clock. Those helpers remember earlier calls, so
 * where one instance serves several calls their order is part of the test. A new row placed in
 * between changes what the later rows should expect.
 */
#include <gtest/gtest.h>

#include <string>

#include "RtpQueue.h"
#include "receiver/datagram.h"
#include "sender/camera_intake.h"
#include "wire/rtp_header.h"

namespace {

constexpr uint32_t kCamera = 0x0A00000A;  // the camera's address
// Differs from kCamera in the top byte alone, so a comparison that skipped that byte would let the
// wrong source through and fail the case.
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
    bool truncated = false;  // the receive cut the datagram to size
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
      {"a full queue slot", kCamera, kRtpQueueItemBytes, 98, kSsrc, CameraIntake::kCarry},
      {"one byte over a slot", kCamera, kRtpQueueItemBytes + 1, 98, kSsrc, CameraIntake::kOversize},
      {"cut by the receive", kCamera, 1000, 98, kSsrc, CameraIntake::kOversize, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One byte more than a slot, so that the oversize row's length still lies inside the buffer.
    // The short rows also get a complete header here, so their verdict can come only from the size
    // passed in.
    unsigned char packet[kRtpQueueItemBytes + 1] = {};
    writeRtpHeader(packet, false, 0, 0x4321, 0x12345678, c.ssrc);
    // The header was written with payload type 0; this puts the row's marker bit and payload type
    // in together as one byte.
    packet[1] = c.secondByte;
    CameraSsrcCheck check(2, kSsrc);
    // Starts non-empty to show that the call clears the line for each verdict in the table,
    // including those reached before the SSRC is looked at.
    std::string line = "stale";
    const CameraIntakeDecision d =
        decideCameraDatagram(packet, c.size, c.truncated, c.from, kCamera, check, line);
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(line, "");
    if (c.verdict == CameraIntake::kCarry) {
      EXPECT_EQ(d.seqNr, 0x4321);
      EXPECT_EQ(d.timestamp, 0x12345678u);
    }
  }
}

// The middle packet has the right SSRC but payload type 97. If it reached the check, the "as
// configured" line would appear there and be missing at the third packet.
TEST(CameraIntake, AnotherSsrcIsDroppedWithTheChecksMessageAndOnlyCheckedPacketsReachTheCheck) {
  unsigned char packet[200] = {};
  CameraSsrcCheck check(2, kSsrc);
  std::string line;
  writeRtpHeader(packet, false, 98, 1, 0, 0x5eed);
  EXPECT_EQ(decideCameraDatagram(packet, 200, false, kCamera, kCamera, check, line).verdict,
            CameraIntake::kOtherSsrc);
  EXPECT_EQ(line,
            "camera 2 sends SSRC 5eed, but in_ssrc_2 is 1a2b: its packets are not carried (the "
            "receiver would drop them)");
  // A packet that fails an earlier check does not count as the camera coming back.
  writeRtpHeader(packet, false, 97, 2, 0, kSsrc);
  EXPECT_EQ(decideCameraDatagram(packet, 200, false, kCamera, kCamera, check, line).verdict,
            CameraIntake::kOtherPayloadType);
  EXPECT_EQ(line, "");
  writeRtpHeader(packet, false, 98, 3, 0, kSsrc);
  EXPECT_EQ(decideCameraDatagram(packet, 200, false, kCamera, kCamera, check, line).verdict,
            CameraIntake::kCarry);
  EXPECT_EQ(line, "camera 2 sends SSRC 1a2b as configured: its packets go out");
}

// What the sender carries, the receiver takes: the longest packet a queue slot holds is media to
// it (it opens a sealed datagram before it looks at its length).
TEST(CameraIntake, TheLongestPacketCarriedIsMediaToTheReceiver) {
  // Exactly the length of the "a full queue slot" row above, which ties the longest packet the
  // sender carries to what the receiver accepts.
  static unsigned char packet[kRtpQueueItemBytes] = {};
  writeRtpHeader(packet, false, 98, 1, 0, kSsrc);
  EXPECT_EQ(classifyDatagram(packet, kRtpQueueItemBytes, false), DatagramKind::kMedia);
}

TEST(CameraIntake, OversizePacketsAreReportedAtTheFirstThenEveryTenSeconds) {
  CameraOversizeReport report(1);
  // The arguments are the size, whether the receive cut the packet, the count so far and the time.
  // A cut packet's real length is unknown, hence the "2048+" in the text.
  const std::string first = report.dropped(2048, true, 1, 5000000);
  EXPECT_EQ(first,
            "camera 1: packets longer than 2000 bytes are not carried (this one 2048+ bytes, 1 so "
            "far): set the camera's packet size to at most 1437 bytes");
  EXPECT_EQ(report.dropped(2100, false, 2, 5000001), "");
  EXPECT_EQ(report.dropped(2100, false, 900, 14999999), "");
  // The first report was at 5 s, so 14.999999 s is still quiet and 15.000000 s, exactly ten
  // seconds on, reports again. The count comes from the caller and so includes the drops that were
  // not reported. This report starts the interval anew, which keeps the next call quiet.
  EXPECT_NE(report.dropped(2100, false, 901, 15000000).find("901 so far"), std::string::npos);
  EXPECT_EQ(report.dropped(2100, false, 902, 15000001), "");
}

TEST(CameraIntake, ASealedPacketThatFragmentsIsSaidOnce) {
  CameraOversizeReport report(3);
  // Longer than the sealed limit, yet silent, and it does not use up the single message: the
  // sealed 1438 bytes below still get theirs.
  EXPECT_EQ(report.carried(1473, false), "");  // plain: no seal
  // The limit itself still fits; the message starts one byte above it.
  EXPECT_EQ(report.carried(kSealedUnfragmentedBytes, true), "");
  EXPECT_EQ(report.carried(1438, true),
            "camera 3: a packet of 1438 bytes goes out sealed as IP fragments on a 1500-byte path "
            "(said once): set the camera's packet size to at most 1437 bytes");
  EXPECT_EQ(report.carried(1473, true), "");
}

// A camera's packets in a row (time, sequence number, timestamp) and whether each marks the
// camera's return.
TEST(CameraIntake, ACameraIsBackAfterAGapOrAJumpOfItsNumbers) {
  // Each row is judged against the packets before it. From 65530 to 2 is 8 steps forward modulo
  // 65536, and the timestamp moves 9296 forward across its own wrap, so neither is a jump. The
  // reordered packet goes back by only 4 numbers and 1000 ticks, while the reboot row goes back by
  // 190000 ticks. After a return the new numbers are the baseline, so 30001 following 30000 is
  // ordinary.
  const struct {
    const char* what;
    uint64_t t_us;
    uint16_t seqNr;
    uint32_t timestamp;
    bool back;
  } packets[] = {
      {"the first packet", 1000000, 65530, 4294960000u, false},
      {"the next, both numbers wrapping", 1033000, 2, 2000, false},
      {"reordered a little", 1034000, 65534, 1000, false},
      {"a loss of a few packets", 1100000, 40, 9000, false},
      {"a gap of 1 s exactly", 2100000, 41, 99000, false},
      {"over 1 s without a packet", 3100001, 42, 189000, true},
      {"a reboot: another sequence number", 3133000, 30000, 192000, true},
      {"running on", 3166000, 30001, 195000, false},
      {"a reboot: the timestamp jumps back", 3199000, 30002, 5000, true},
      {"a reboot: the timestamp jumps ahead", 3232000, 30003, 500000000, true},
  };
  CameraReturnDetector detector;
  for (const auto& p : packets) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(detector.packet(p.t_us, p.seqNr, p.timestamp), p.back);
  }
}

TEST(CameraIntake, SilenceIsSaidOnceAndTheReturnOnce) {
  // Silence must exceed 2 s, so 2000000 is quiet and 2000001 speaks. The length given on return
  // runs from the last packet before the silence to the newest one, not to now: 8.5 s - 1.0 s =
  // 7.5 s, although the clock stands at 9.0 s.
  const struct {
    uint64_t lastPacket_us;
    uint64_t now_us;
    const char* line;
  } steps[] = {
      {0, 2000000, ""},  // no packet yet: counted from the start
      {0, 2000001, "camera 2 (10.0.0.2): no media for 2 s"},
      {1000000, 3000000, "camera 2 (10.0.0.2): media again after 1.0 s without"},
      {1000000, 3000001, "camera 2 (10.0.0.2): no media for 2 s"},
      {1000000, 9000000, ""},
      {8500000, 9000000, "camera 2 (10.0.0.2): media again after 7.5 s without"},
      {8500000, 9000001, ""},
  };
  CameraSilenceReport report(2, "10.0.0.2");
  for (const auto& s : steps) {
    SCOPED_TRACE(s.now_us);
    EXPECT_EQ(report.update(s.lastPacket_us, s.now_us), s.line);
  }
}

}  // namespace
