// The camera adapter once its command line is read: the HTTP settings server, the encoding
// pipeline, the loop that serves both and announces the parameter sets and the rate sent, and
// the lines on standard output.
#pragma once

#include <atomic>

#include "adapter_options.h"

namespace brenso_camera {

// Runs until SIGINT or SIGTERM (the caller installs the handler that sets stopRequested), the
// duration, or a failed source; returns the exit status. GStreamer is initialised by the caller.
int runAdapter(const AdapterOptions& o, const std::atomic<bool>& stopRequested);

}  // namespace brenso_camera
