// A stream queue whose answers a test sets directly, and which records what the controller
// asked of it.
#pragma once

#include "RtpQueue.h"

class FakeRtpQueue : public RtpQueueIface {
 public:
  void clear() override {
    clears++;
    bytes = 0;
    packets = 0;
    nextSize = -1;
    delay = 0.0f;
  }
  int sizeOfNextRtp() override { return nextSize; }
  int seqNrOfNextRtp() override { return packets > 0 ? 0 : -1; }
  int bytesInQueue() override {
    bytesQueries++;
    return bytes;
  }
  int sizeOfQueue() override { return packets; }
  float getDelay(float now) override {
    delayQueries++;
    lastDelayNow = now;
    return delay;
  }
  int getSizeOfLastFrame() override { return lastFrame; }

  int bytes = 0;
  int packets = 0;
  int nextSize = -1;
  int lastFrame = 0;
  float delay = 0.0f;  // answer of getDelay, whatever the time

  int clears = 0;
  int bytesQueries = 0;
  int delayQueries = 0;
  float lastDelayNow = -1.0f;
};
