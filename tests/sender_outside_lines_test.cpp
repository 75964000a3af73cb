#include <gtest/gtest.h>

#include <string>

#include "sender/outside_lines.h"

namespace {

// Lines on outside input at a flood's pace: ten a second get through, the rest are counted and
// the count is told with the next line printed, or by a flush once the flood is over.
TEST(OutsideLines, AFloodPrintsTenLinesASecondAndTellsWhatWasLeftOut) {
  OutsideLineGate gate;
  int printed = 0;
  std::string last;
  // 10,000 lines a second for 10 s.
  for (uint64_t t = 0; t < 10000000; t += 100) {
    const std::string out = gate.take("camera 1 sends SSRC ...", 1000000 + t);
    for (char c : out) printed += c == '\n' ? 1 : 0;
    if (!out.empty()) last = out;
  }
  EXPECT_LE(printed, 10 + 10 * 10);
  EXPECT_GE(printed, 10 * 10);
  EXPECT_EQ(last.rfind("(", 0), 0u) << last;  // a count first, then the line
  // After the flood, a flush tells the count of the last lines left out, once.
  const std::string told = gate.flush(12000000);
  EXPECT_NE(told.find("lines on camera input left out: more than 10 a second"), std::string::npos);
  EXPECT_EQ(gate.flush(12100000), "");
  EXPECT_EQ(gate.take("camera 1 sends SSRC 5", 12200000), "camera 1 sends SSRC 5\n");
}

TEST(OutsideLines, TheCountOfLinesLeftOutIsExact) {
  OutsideLineGate gate;
  for (int i = 0; i < 10; i++) EXPECT_EQ(gate.take("a", 0), "a\n");
  for (int i = 0; i < 7; i++) EXPECT_EQ(gate.take("b", 0), "");
  // Nothing to tell while the bound allows no line.
  EXPECT_EQ(gate.flush(50000), "");
  // After 0.1 s one line is allowed: the count alone; after another 0.1 s the count of the one
  // left out for it.
  EXPECT_EQ(gate.take("c", 100000), "(7 lines on camera input left out: more than 10 a second)\n");
  EXPECT_EQ(gate.flush(200000), "(1 line on camera input left out: more than 10 a second)\n");
  EXPECT_EQ(gate.take("d", 300000), "d\n");
}

}  // namespace
