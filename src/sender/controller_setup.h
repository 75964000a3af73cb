// The sender's controller as the program builds it: the constructor arguments and the
// per-camera stream registration. Shared by the program and the simulator so that both run the
// controller with the same settings; each fills the settings from its own configuration (the
// program from its command line, the simulator from a scenario).
#pragma once

#include <cstdint>

#include "BrensoTx.h"
#include "RtpQueue.h"

// The controller parameters that the sender's configuration decides; the defaults are the
// sender's option defaults.
struct ControllerSettings {
  // Window factor at loss and classic ECN-CE events, and the streams' rate factors at them.
  float congestionScaleFactor = 0.9f;
  float delayTarget = 0.1f;       // queue delay target, s
  int bytesInFlightHistSize = 5;  // memory of the window validation, s
  float maxRate = 8192000.0f;     // every stream's upper bit-rate limit, bit/s
  // Holds the window open (no congestion control); the program never sets it, the
  // simulator's baseline does.
  bool openWindow = false;
  // Beyond the specified settings; each default keeps the specified behaviour.
  float queueAgeLimit = 0.5f;  // s of media waiting before a camera's queue is discarded
  float rateInterval = 0.2f;   // s between two event-free target adjustments
  bool noRefresh = false;      // no base-delay refresh while the window is full
  bool minWindow = false;      // the window never below what the cameras' lowest steps need
  bool gapStart = false;       // fast start again at once after a feedback gap
  bool resume = false;         // back to the window and targets from before a feedback gap
  float startQueue = 0.0f;     // s of queue delay that end fast start; 0 = only the trend
  float firstStart = 0.0f;     // the same for the first fast start only; 0 = off
  bool randomLoss = false;     // no cut at a loss on a short, flat queue (random loss)
  float steadyFloor = 0.0f;    // s: the delay target's floor on a steady link; 0 = off
};

// The controller with the settings' congestion scale factor, delay target and window
// validation memory, a 12500-byte start window, window gains 1 (up) and 10 (down), no
// shared-bottleneck detection, no blending and classic ECN.
BrensoTx* createSenderController(const ControllerSettings& settings);

// Registers one camera's stream: 256 kbit/s to the settings' maximum rate, starting at
// 1 Mbit/s, with the camera's priority and the sender's rate-control settings.
bool registerCameraStream(BrensoTx& tx, RtpQueueIface* queue, uint32_t ssrc, float priority,
                          const ControllerSettings& settings);
