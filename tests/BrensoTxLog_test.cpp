/*
 * Checks the log and statistics text that the sender's controller formats, by writing its fields
 * directly and comparing the resulting characters. The fixture holds one controller and two
 * queues; its helpers register a stream on the next queue, or format a line into a large buffer
 * and return it as a string. Formatting a short or full line also restarts the peak values, so a
 * second line can show other numbers than the first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "BrensoTx.h"

namespace {

class Log : public ::testing::Test {
 protected:
  BrensoTx tx;
  RtpQueue queues[2];

  // The count before registration selects the queue, and the count after it locates the new
  // stream. At most two calls per test, as there are two queues.
  BrensoTx::Stream* addStream(uint32_t ssrc) {
    tx.registerNewStream(&queues[tx.nStreams], ssrc, 1.0f, 256000.0f, 1000000.0f, 8192000.0f);
    return tx.streams[tx.nStreams - 1];
  }
  std::string shortLog(float time) {
    char line[1000];
    tx.getShortLog(time, line);
    return line;
  }
  std::string fullLog(float time) {
    char line[1000];
    tx.getLog(time, line);
    return line;
  }
};

TEST_F(Log, ShortLine) {
  tx.queueDelayMax = 0.0123f;
  tx.sRtt = 0.061f;
  tx.cwnd = 15000;
  tx.bytesInFlightLog = 12345;
  tx.rateTransmitted = 1480400.0f;
  BrensoTx::Stream* s = addStream(1);
  s->targetBitrate = 1500000.0f;
  s->rateRtp = 1450200.0f;
  s->rateTransmitted = 1480400.0f;
  s->rateLost = 0.0f;
  // Rates print in whole kbit/s, so 1480400 becomes 1480. The time 3.0 itself does not appear.
  EXPECT_EQ(shortLog(3.0f),
            "0.012, 0.061,  15000,  12345,   1480, 0.000,   1500,   1450,   1480,     0, ");
}

TEST_F(Log, FullLine) {
  tx.queueDelay = 0.0456f;
  tx.queueDelayMax = 0.0789f;
  tx.queueDelayMinAvg = 0.0012f;
  tx.sRtt = 0.05f;
  tx.cwnd = 20000;
  tx.bytesInFlightLog = 9999;
  tx.rateTransmitted = 2000000.0f;
  for (uint32_t ssrc = 1; ssrc <= 2; ssrc++) {
    BrensoTx::Stream* s = addStream(ssrc);
    s->targetBitrate = 1000000.0f * ssrc;
    s->rateRtp = 950000.0f;
    s->rateTransmitted = 990000.0f;
    s->rateAcked = 980000.0f;
    s->rateLost = 12000.0f;
    s->hiSeqAck = ssrc == 1 ? 65535 : 7;
  }
  unsigned char packet[10] = {};
  queues[0].push(packet, 10, 1, 1.0f);  // waiting 0.25 s at time 1.25
  EXPECT_EQ(fullLog(1.25f),
            "0.046, 0.079, 0.001, 0.050,  20000,   9999,   2000, 1, "
            "0.250,   1000,    950,    990,    980,    12, 65535, "
            "0.000,   2000,    950,    990,    980,    12,     7, ");
  tx.inFastStart = false;
  // The 55 characters are exactly the controller part. The previous line restarted the peaks: the
  // delay maximum is 0, and the bytes in flight fall back to tx.bytesInFlight, still 0 here.
  EXPECT_EQ(fullLog(1.25f).substr(0, 55),
            "0.046, 0.000, 0.001, 0.050,  20000,      0,   2000, 0, ");
}

TEST_F(Log, WithoutStreamsOnlyTheControllerPart) {
  EXPECT_EQ(shortLog(0.0f), "0.000, 0.000,    200,      0,      0, ");
  EXPECT_EQ(fullLog(0.0f), "0.000, 0.000, 0.000, 0.000,    200,      0,      0, 1, ");
}

TEST_F(Log, EachLineRestartsThePeaks) {
  struct Case {
    const char* name;
    bool full;
  };
  for (const Case& c : {Case{"short", false}, Case{"full", true}}) {
    SCOPED_TRACE(c.name);
    tx.queueDelayMax = 0.2f;
    tx.bytesInFlight = 4000;
    tx.bytesInFlightLog = 9000;
    const std::string first = c.full ? fullLog(0.0f) : shortLog(0.0f);
    EXPECT_NE(first.find("0.200"), std::string::npos);
    EXPECT_NE(first.find("9000"), std::string::npos);
    EXPECT_EQ(tx.queueDelayMax, 0.0f);
    // This peak restarts from the current bytes in flight, not from zero, because those 4000 bytes
    // are still outstanding.
    EXPECT_EQ(tx.bytesInFlightLog, 4000);
    const std::string second = c.full ? fullLog(0.0f) : shortLog(0.0f);
    EXPECT_EQ(second.find("9000"), std::string::npos);
    EXPECT_NE(second.find("4000"), std::string::npos);
  }
}

TEST_F(Log, PacketStampedInTheFutureShowsNoDelay) {
  addStream(1);
  unsigned char packet[10] = {};
  queues[0].push(packet, 10, 1, 5.0f);
  EXPECT_EQ(queues[0].getDelay(4.0f), -1.0f);
  EXPECT_EQ(shortLog(4.0f),
            "0.000, 0.000,    200,      0,      0, 0.000,   1000,      0,      0,     0, ");
}

TEST_F(Log, LineIsCutToTheBuffer) {
  addStream(1);
  addStream(2);
  char small[20];
  // The filler makes a missing terminator visible: 19 characters plus the terminator take up the
  // 20 bytes.
  memset(small, 'x', sizeof(small));
  tx.getShortLog(0.0f, small);
  EXPECT_EQ(std::string(small), "0.000, 0.000,    20");
  tx.bytesInFlightLog = 5;
  tx.getLog(0.0f, small, 1);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(tx.bytesInFlightLog, 0);  // the peaks restart all the same
}

TEST_F(Log, StatisticsLine) {
  // Set in bit/s, printed as 800kbps.
  tx.statistics->avgRateTx = 800000.0f;
  tx.statistics->avgRtt = 0.07f;
  char line[200];
  tx.getStatistics(2.0f, line);
  EXPECT_STREQ(line,
               "  2.0  Transmit rate =   800kbps, PLR =  0.00%( 0.00%), RTT = 0.070s, Queue delay "
               "= 0.000s");
}

}  // namespace
