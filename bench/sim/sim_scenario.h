// A scenario: the path (one link per direction), the senders ("flows") with
// their cameras, and the run's length and seed, read from a small text file.
//
//   # comment
//   name     Variable capacity, one flow
//   duration 100s
//   seed     1
//   link up   capacity 1.0M@0s 2.5M@40s 0.6M@60s 1.0M@80s
//   link up   delay 50ms  queue 300ms  loss 0.01  jitter 5ms  ce 20ms  overhead 28
//   link up   loss 0@0s 0.1@20s 0@30s           (a spell of loss: LOSS@TIME steps)
//   link up   burstloss 0.01  burstlength 3     (loss in bursts: share lost, mean packets)
//   link up   trace Verizon-LTE-short.up        (file in the trace folder)
//   link down delay 50ms                        (the feedback path of flows going up)
//   flow A    dir up  start 0s  ect 1  delaytarget 0.1  scale 0.9  maxrate 8192k  cwvmem 5
//   camera A  priority 1.0  keyint 300  keyfactor 4  reaction 100ms  variation 0.05
//             pause 40s-60s  startkbps 1024  fixed 1024  seqjump 60s+16744
//
// Every key/value pair may also stand on a line of its own ("link up delay 50ms").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_link.h"
#include "sim_video.h"

namespace sim {

struct LinkSpec {
  LinkConfig cfg;
  std::string traceFile;  // relative to the trace folder; empty for a schedule
  bool delayGiven = false;
};

struct CameraSpec {
  double priority = 1.0;
  VideoConfig video;
};

struct FlowSpec {
  std::string name;
  int dir = 0;  // 0: media on link "up", feedback on "down"; 1: the other way round
  uint64_t start_us = 0;
  int ect = 0;               // 0, 1 or 2, as the sender's option
  float delayTarget = 0.1f;  // seconds
  float scale = 0.9f;        // congestion scale factor
  float maxRate = 8192000.0f;
  int cwvmem = 5;
  uint64_t rxClockOffset_us = 1766000000000000ULL;  // the receiver's wall clock at t = 0
  std::vector<CameraSpec> cameras;
};

struct Scenario {
  std::string name;
  std::string file;
  uint64_t duration_us = 0;
  uint64_t seed = 1;
  LinkSpec links[2];  // [0] up, [1] down
  std::vector<FlowSpec> flows;
  bool needsTraces() const { return !links[0].traceFile.empty() || !links[1].traceFile.empty(); }
};

// Parses the text of a scenario; on failure err is "FILE:LINE: reason".
bool parseScenario(const std::string& text, const std::string& fileName, Scenario& out,
                   std::string& err);
bool loadScenario(const std::string& path, Scenario& out, std::string& err);
// Loads the traces that the scenario names from traceDir.
bool loadTraces(Scenario& sc, const std::string& traceDir, std::string& err);

}  // namespace sim
