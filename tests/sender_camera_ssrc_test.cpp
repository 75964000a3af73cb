/*
 * Feeds one CameraSsrcCheck a row of SSRCs and tests for each whether it is accepted and which
 * message comes out. The check keeps state between calls, so the order of the steps matters: a
 * repeated SSRC gives an empty line, and so does a configured one at the very start.
 */
#include <gtest/gtest.h>

#include <string>

#include "sender/camera_ssrc.h"

namespace {

TEST(CameraSsrcCheck, CarriesOnlyTheConfiguredSsrcAndSaysSoOncePerChange) {
  // Camera 2, configured as 1a2b; the packets' SSRCs in a row.
  struct Step {
    uint32_t ssrc;
    bool carried;
    const char* line;
  };
  const Step steps[] = {
      {0x1a2b, true, ""},
      {0x5eed5eed, false,
       "camera 2 sends SSRC 5eed5eed, but in_ssrc_2 is 1a2b: its packets are not carried (the "
       "receiver would drop them)"},
      {0x5eed5eed, false, ""},
      // The encoder restarted with another random SSRC.
      {0x0badcafe, false,
       "camera 2 sends SSRC badcafe, but in_ssrc_2 is 1a2b: its packets are not carried (the "
       "receiver would drop them)"},
      {0x0badcafe, false, ""},
      {0x1a2b, true, "camera 2 sends SSRC 1a2b as configured: its packets go out"},
      {0x1a2b, true, ""},
  };
  CameraSsrcCheck check(2, 0x1a2b);
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n++);
    // Set anew for each step, so a step without a message proves that accept empties the line.
    std::string line = "stale";
    EXPECT_EQ(check.accept(s.ssrc, line), s.carried);
    EXPECT_EQ(line, s.line);
  }
}

}  // namespace
