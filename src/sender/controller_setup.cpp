#include "sender/controller_setup.h"

namespace {
constexpr float kSenderGainUp = 1.0f;
constexpr float kSenderGainDown = 10.0f;  // the sender backs off faster than the standard value
constexpr int kSenderStartCwnd = 12500;   // bytes
constexpr float kSenderMinBitrate = 256000.0f;     // the camera's lowest step
constexpr float kSenderStartBitrate = 1000000.0f;  // near the start value every camera is put at
constexpr float kSenderRampUpSpeed = 50000000.0f;  // bit/s
constexpr float kSenderTxQueueSizeFactor = 0.1f;
constexpr float kSenderQueueDelayGuard = 0.05f;
}  // namespace

BrensoTx* createSenderController(const ControllerSettings& settings, const SenderLevers& levers) {
  return new BrensoTx(settings.congestionScaleFactor, settings.congestionScaleFactor,
                      settings.delayTarget, false, kSenderGainUp, kSenderGainDown, kSenderStartCwnd,
                      0.0f, settings.bytesInFlightHistSize, false, settings.openWindow, levers);
}

bool registerCameraStream(BrensoTx& tx, RtpQueueIface* queue, uint32_t ssrc, float priority,
                          const ControllerSettings& settings) {
  // The queue's age limit is 0.5 s unless -queueage changes it.
  return tx.registerNewStream(queue, ssrc, priority, kSenderMinBitrate, kSenderStartBitrate,
                              settings.maxRate, kSenderRampUpSpeed, tx.levers.queueAge,
                              kSenderTxQueueSizeFactor, kSenderQueueDelayGuard,
                              settings.congestionScaleFactor, settings.congestionScaleFactor);
}
