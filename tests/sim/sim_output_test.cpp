/*
 * Checks the text written after a run: the packet and interval tables, the one-line summary, its
 * JSON form and the sender logs. The tests share one small hand-filled run, so the expected
 * figures can be worked out by hand and no simulation is needed. Each test writes into a scratch
 * directory, whose creation is asserted first, then reads the file back and compares exact text.
 * Column order and number formats are thereby fixed, and a change to either has to be made in
 * these strings too.
 */
#include "sim_output.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scratch_dir.h"

namespace sim {
namespace {

// A file that cannot be opened gives an empty string, so the caller's own text expectations fail.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One stream, one second: five packets, one of them dropped at the bottleneck.
RunData tinyRun() {
  RunData d;
  d.scenario = "tiny";
  d.variant = "controller";
  d.seed = 3;
  d.duration_us = 1000000;
  std::string err;
  d.capacity[0].setSteps({{0, 1e6}}, err);
  d.linkUsed[0] = true;
  d.flows.resize(1);
  d.flows[0].name = "A";
  d.flows[0].log = {"   0.201, 0.000, 0.000,  12500,      0,      0, "};
  d.streams.resize(1);
  d.streams[0].ssrc = 0x1000;
  for (int i = 0; i < 5; ++i) {
    MediaRecord m;
    // The cast wraps at 16 bits, giving 65534, 65535, 0, 1, 2; the dropped packet (i == 2) is
    // therefore the one numbered 0.
    m.seqNr = static_cast<uint16_t>(65534 + i);
    m.frame = static_cast<uint32_t>(i);  // one packet per frame, the first a key frame
    m.key = i == 0;
    m.size = 1000;
    m.gen_us = i * 100000;
    m.send_us = m.gen_us + 1000;
    m.depart_us = m.send_us + 8000;
    m.arrive_us = m.depart_us + 50000;
    m.fate = i == 2 ? MediaRecord::kQueueDrop : MediaRecord::kDelivered;
    d.media.push_back(m);
  }
  d.departedBytes[0].assign(6, 0);
  // Two packets of 1000 + 28 header bytes, leaving at 9 and 109 ms: 2056 * 8 bits over 0.2 s is
  // 82.24 kbit/s, the 82.2 expected in the first interval row.
  d.departedBytes[0][0] = 2056;
  d.departedBytes[0][1] = 0;
  d.departedBytes[0][2] = 1028;
  d.departedBytes[0][3] = 1028;
  Sample s;
  // Exactly the end of the first interval; the sample belongs to the row that ends there, not to
  // the next one.
  s.t_us = 200000;
  s.flows.resize(1);
  s.flows[0].cwnd = 12500;
  s.streams.resize(1);
  s.streams[0].target_bps = 900000;
  s.streams[0].camera_kbps = 1024;
  d.samples.push_back(s);
  return d;
}

TEST(OutputTest, PacketRowsKeepEveryFate) {
  RunData d = tinyRun();
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.file("packets.csv");
  ASSERT_TRUE(writePacketsCsv(d, path));
  std::string text = slurp(path);
  EXPECT_EQ(
      text.find("stream,flow,ssrc,seq,size,gen_us,send_us,depart_us,arrive_us,fate,ce,frame,key\n"),
      0u);
  // The newlines at both ends make this match a whole row; ssrc 0x1000 is printed in decimal as
  // 4096.
  EXPECT_NE(text.find("\nA1,A,4096,65534,1000,0,1000,9000,59000,delivered,0,0,1\n"),
            std::string::npos);
  // The dropped packet keeps the depart and arrive times set in the run, so only the fate column
  // tells that it was lost.
  EXPECT_NE(text.find("\nA1,A,4096,0,1000,200000,201000,209000,259000,queue_drop,0,2,0\n"),
            std::string::npos);
}

TEST(OutputTest, IntervalRowsNameTheirColumns) {
  RunData d = tinyRun();
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.file("intervals.csv");
  ASSERT_TRUE(writeIntervalsCsv(d, kBin_us, path));
  std::istringstream in(slurp(path));
  std::string head, first;
  std::getline(in, head);
  std::getline(in, first);
  EXPECT_EQ(head,
            "t_s,capacity_kbps,link_kbps,qdelay_p50_ms,qdelay_p95_ms,qdelay_max_ms,"
            "A1_target_kbps,A1_camera_kbps,A1_sent_kbps,A1_goodput_kbps,A1_rtpq_ms,"
            "A_cwnd,A_inflight,A_ctrl_qdelay_ms,A_srtt_ms");
  // 0-200 ms: two packets sent (80 kbit/s), 2056 bytes left the link, the
  // sample at 200 ms carries the target, the camera rate and the window.
  EXPECT_EQ(first, "0.200,1000.0,82.2,8.00,8.00,8.00,900.0,1024,80.0,80.0,0.0,12500,0,0.0,0.0");
}

TEST(OutputTest, SummaryLineAndJsonCarryTheFigures) {
  RunData d = tinyRun();
  Summary s = computeSummary(d);
  std::string line = summaryLine(d, s);
  EXPECT_EQ(line.find("summary scenario=\"tiny\" variant=controller seed=3 "), 0u) << line;
  EXPECT_NE(line.find(" loss=20.00%"), std::string::npos) << line;
  EXPECT_NE(line.find(" qdelay_p95_ms=8.0"), std::string::npos) << line;
  // The dropped packet's frame is lost, and with it the frames after it until a key frame.
  EXPECT_NE(line.find(" frames_in_time=80.0% frames_complete=80.0% decodable=40.0%"),
            std::string::npos)
      << line;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.file("summary.json");
  ASSERT_TRUE(writeSummaryJson(d, s, path));
  std::string json = slurp(path);
  // The same one loss in five packets, here as a fraction where the summary line prints a
  // percentage.
  EXPECT_NE(json.find("\"loss\": 0.20000"), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\": \"A1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"frames\": {\"frames\": 5, \"complete\": 4, \"in_time\": 4, "
                      "\"decodable\": 2"),
            std::string::npos)
      << json;
  ASSERT_TRUE(writeSenderLogs(d, dir.path()));
  std::string log = slurp(dir.file("sender_A.log"));
  // The leading newline requires a line before the logged row, which must keep its padding.
  EXPECT_NE(log.find("\n   0.201, 0.000"), std::string::npos) << log;
}

}  // namespace
}  // namespace sim
