// The camera emulator once its command line is read: the HTTP settings server, the RTP source
// (synthetic, or real H.264 in builds with GStreamer), the loop that serves both until a stop,
// and the start, command and stop lines on standard output.
#pragma once

#include <atomic>

#include "camera_options.h"

namespace camera_emulator {

constexpr uint32_t kDefaultSsrc = 0x10000001;

struct EmulatorOptions {
  tools::CameraOptions camera;
  long srcPort = 0;
  double keyFactor = 4;
  double sizeVariation = 0.05;
  double reaction_ms = 0;
  long seqStart = -1;  // -1: drawn from the seed
  long seed = 1;
  long httpTimeout_ms = 5000;
  bool realVideo = false;
  long width = 640;
  long height = 360;
  long grain = 12;
};

// Runs until SIGINT or SIGTERM (the caller installs the handler that sets stopRequested), the
// duration, or a failed source; returns the exit status.
int runEmulator(const EmulatorOptions& o, const std::atomic<bool>& stopRequested);

}  // namespace camera_emulator
