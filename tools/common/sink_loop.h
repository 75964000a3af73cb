// The main loop both sinks run: wait on their sockets, hand each readable one over, and report
// once a second of run time, until the duration is over or a stop is asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tools {

// Returns when *stop is set or duration_s (0: no limit) has passed since start_ns (monotonic).
// onSecond(t) gets the run time in seconds at each whole second; onReadable(k) is called for
// each fds[k] with data waiting.
void runSinkLoop(const std::vector<int>& fds, uint64_t start_ns, double duration_s,
                 const std::atomic<bool>& stop, const std::function<void(double)>& onSecond,
                 const std::function<void(size_t)>& onReadable);

}  // namespace tools
