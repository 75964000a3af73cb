// One transmit burst of the sender's transmit thread, shared by the program and the simulator.
#pragma once

#include <cstdint>

// Sleep when the controller grants nothing: the transmit thread polls it again after this long.
constexpr uint32_t kTxIdlePoll_us = 10;
// Pacing grain: grants whose pacing intervals add up to at most this many seconds leave back to
// back; the rest is slept off in one piece.
constexpr double kTxPaceGrain_s = 0.001;

// Runs one burst at time_us (one clock reading serves the whole burst) and returns how long the
// caller should sleep before the next burst, in microseconds.
//
// Port is what the burst needs from the program (or the simulator):
//   float isOkToTransmit(uint64_t time_us, uint32_t& ssrc);  // the controller's grant, -1 = none
//   int sizeOfQueue(uint32_t ssrc);                          // packets queued for that stream
//   void popSendAndReport(uint64_t time_us, uint32_t ssrc);  // pop; if a packet came out, send
//                                                             // it, then report it as transmitted
//
// accumulatedPaceTime (seconds) carries pacing time granted but not yet slept; it is 0 whenever
// the function returns with a sleep taken from it.
template <class Port>
uint32_t runTransmitBurst(uint64_t time_us, float& accumulatedPaceTime, Port& port) {
  uint32_t sleep_us = kTxIdlePoll_us;
  uint32_t ssrc = 0;
  float r = port.isOkToTransmit(time_us, ssrc);
  if (r != -1.0f) {
    int n = port.sizeOfQueue(ssrc);
    do {
      if (r > 0.0f) accumulatedPaceTime += r;
      // In double precision, so that one interval of exactly 0.001f (slightly above 1 ms)
      // already belongs to the next burst.
      if (static_cast<double>(accumulatedPaceTime) <= kTxPaceGrain_s) {
        port.popSendAndReport(time_us, ssrc);
      }
      r = port.isOkToTransmit(time_us, ssrc);
      n = (r == -1.0f) ? 0 : port.sizeOfQueue(ssrc);
    } while (static_cast<double>(accumulatedPaceTime) <= kTxPaceGrain_s && r != -1.0f && n > 0);
    if (accumulatedPaceTime > 0.0f) {
      sleep_us = static_cast<uint32_t>(accumulatedPaceTime * 1000000.0f);
      accumulatedPaceTime = 0.0f;
    }
  }
  return sleep_us;
}
