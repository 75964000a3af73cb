/*
 * Compares the exact text of bindFailureNote for clashing ports, then for a port that no other
 * word names.
 */
#include <gtest/gtest.h>

#include "sender/sockets.h"

namespace {

// Which word of the command line a failed bind's port clashes with.
TEST(SenderSockets, BindFailureNoteNamesThePortAndItsOtherWord) {
  SenderConfig cfg;
  cfg.nSources = 3;
  cfg.out_port = 30000;
  cfg.in_port[0] = 30100;
  cfg.in_port[1] = 30000;
  cfg.in_port[2] = 30100;
  struct Case {
    const char* name;
    // Index into in_port from 0, or -1 for out_port; the note counts from 1, so in_port[0] is
    // in_port_1.
    int camera;
    const char* note;
  };
  const Case cases[] = {
      {"a camera port given twice", 2, "(UDP port 30100, which in_port_1 names too)"},
      {"a camera port equal to out_port", 1, "(UDP port 30000, which out_port names too)"},
      {"out_port equal to a camera port", -1, "(UDP port 30000, which in_port_2 names too)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bindFailureNote(cfg, c.camera), c.note);
  }
  // Ends the only clash with out_port's 30000.
  cfg.in_port[1] = 30102;
  EXPECT_EQ(bindFailureNote(cfg, -1), "(UDP port 30000: another program may hold it)");
}

}  // namespace
