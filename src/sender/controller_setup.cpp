/*
 * Builds the rate controller and adds camera streams to it, both from one ControllerSettings.
 * createSenderController comes first; registerCameraStream then runs once per camera on the
 * controller it returned. Both calls need the same settings, because the congestion scale factor
 * goes into the controller as well as into each stream.
 */
#include "sender/controller_setup.h"

#include <cmath>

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

BrensoTx* createSenderController(const ControllerSettings& settings) {
  // Allocated with new and not deleted here, so the caller has to see to its release.
  BrensoTx* tx =
      new BrensoTx(settings.congestionScaleFactor, settings.congestionScaleFactor,
                   settings.delayTarget, false, kSenderGainUp, kSenderGainDown, kSenderStartCwnd,
                   0.0f, settings.bytesInFlightHistSize, false, settings.openWindow);
  tx->holdBaseDelayWhileWindowFull = settings.noRefresh;
  tx->floorAtLowestRates = settings.minWindow;
  tx->fastStartAfterGap = settings.gapStart;
  tx->resumeAfterGap = settings.resume;
  tx->fastStartQueueLimit = settings.startQueue;
  tx->firstStartQueueLimit = settings.firstStart;
  tx->tolerateRandomLoss = settings.randomLoss;
  tx->steadyTargetFloor = settings.steadyFloor;
  return tx;
}

bool registerCameraStream(BrensoTx& tx, RtpQueueIface* queue, uint32_t ssrc, float priority,
                          const ControllerSettings& settings) {
  // The queue's age limit is settings.queueAgeLimit, 0.5 s unless an option changes it.
  if (!tx.registerNewStream(queue, ssrc, priority, kSenderMinBitrate, kSenderStartBitrate,
                            settings.maxRate, kSenderRampUpSpeed, settings.queueAgeLimit,
                            kSenderTxQueueSizeFactor, kSenderQueueDelayGuard,
                            settings.congestionScaleFactor, settings.congestionScaleFactor)) {
    return false;
  }
  // A default-constructed copy serves as the reference: an unchanged interval leaves the stream's
  // own value untouched.
  const ControllerSettings standard;
  if (settings.rateInterval != standard.rateInterval) {
    // Relies on the stream just registered being the last in the array, so it may run only after a
    // successful registration. An interval of 0.1 s becomes 100000 us.
    tx.streams[tx.nStreams - 1]->rateAdjustInterval_us =
        static_cast<uint64_t>(std::llround(settings.rateInterval * 1e6));
  }
  return true;
}
