// The sender's controller as the program builds it from its configuration: the constructor
// arguments and the per-camera stream registration. Shared by the program and the simulator so
// that both run the controller with the same settings.
#pragma once

#include <cstdint>

#include "BrensoTx.h"
#include "RtpQueue.h"
#include "sender_options.h"

// The controller with the configuration's congestion scale factor, delay target and window
// validation memory, a 12500-byte start window, window gains 1 (up) and 10 (down), no
// shared-bottleneck detection, no blending and classic ECN. openWindow holds the window open
// (no congestion control); the program never sets it, the simulator's baseline does.
BrensoTx* createSenderController(const SenderConfig& cfg, bool openWindow = false);

// Registers one camera's stream: 256 kbit/s to the configured maximum rate, starting at
// 1 Mbit/s, with the camera's priority and the sender's rate-control settings.
bool registerCameraStream(BrensoTx& tx, RtpQueueIface* queue, uint32_t ssrc, float priority,
                          const SenderConfig& cfg);
