// The sender's controller as the program builds it: the constructor arguments and the
// per-camera stream registration. Shared by the program and the simulator so that both run the
// controller with the same settings; each fills the settings from its own configuration (the
// program from its command line, the simulator from a scenario).
#pragma once

#include <cstdint>

#include "BrensoTx.h"
#include "RtpQueue.h"
#include "sender/levers.h"

// The controller's own parameters that the sender's configuration decides (the levers come
// apart, as SenderLevers); the defaults are the sender's option defaults.
struct ControllerSettings {
  // Window factor at loss and classic ECN-CE events, and the streams' rate factors at them.
  float congestionScaleFactor = 0.9f;
  float delayTarget = 0.1f;       // queue delay target, s
  int bytesInFlightHistSize = 5;  // memory of the window validation, s
  float maxRate = 8192000.0f;     // every stream's upper bit-rate limit, bit/s
  // Holds the window open (no congestion control); the program never sets it, the
  // simulator's baseline does.
  bool openWindow = false;
};

// The controller with the settings' congestion scale factor, delay target and window
// validation memory, a 12500-byte start window, window gains 1 (up) and 10 (down), no
// shared-bottleneck detection, no blending, classic ECN and the sender's levers.
BrensoTx* createSenderController(const ControllerSettings& settings, const SenderLevers& levers);

// Registers one camera's stream: 256 kbit/s to the settings' maximum rate, starting at
// 1 Mbit/s, with the camera's priority, the sender's rate-control settings and the queue age
// limit of the controller's levers (the rate interval, another lever, the controller applies
// itself).
bool registerCameraStream(BrensoTx& tx, RtpQueueIface* queue, uint32_t ssrc, float priority,
                          const ControllerSettings& settings);
