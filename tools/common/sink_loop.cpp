/*
 * Runs a poll loop on the calling thread in which ticks that are due come before waiting, so the
 * two callbacks run one at a time.
 */
#include "sink_loop.h"

#include <poll.h>

#include "tool_args.h"

namespace tools {

void runSinkLoop(const std::vector<int>& fds, uint64_t start_ns, double duration_s,
                 const std::atomic<bool>& stop, const std::function<void(double)>& onSecond,
                 const std::function<void(size_t)>& onReadable) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  const uint64_t end =
      duration_s > 0 ? start_ns + static_cast<uint64_t>(duration_s * 1e9) : UINT64_MAX;
  uint64_t nextTick = start_ns + 1000000000ull;
  while (!stop) {
    uint64_t now = monotonic_ns();
    if (now >= end) break;
    // After a stall the missed ticks are made up one by one: at 3.2 s with tick 1 done, ticks 2
    // and 3 both fire before the next poll.
    if (now >= nextTick) {
      onSecond(static_cast<double>(nextTick - start_ns) / 1e9);
      nextTick += 1000000000ull;
      continue;
    }
    uint64_t wake = nextTick < end ? nextTick : end;
    // Rounding up keeps a wait below 1 ms from becoming a zero timeout that spins.
    int timeout = static_cast<int>((wake - now) / 1000000) + 1;
    if (poll(polled.data(), polled.size(), timeout) <= 0) continue;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents & POLLIN) onReadable(i);
    }
  }
}

}  // namespace tools
