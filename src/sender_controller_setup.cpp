#include "sender_controller_setup.h"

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

BrensoTx* createSenderController(const SenderConfig& cfg, bool openWindow) {
  BrensoTx* tx = new BrensoTx(cfg.congestionScaleFactor, cfg.congestionScaleFactor, cfg.delayTarget,
                              false, kSenderGainUp, kSenderGainDown, kSenderStartCwnd, 0.0f,
                              cfg.bytesInFlightHistSize, false, openWindow);
  tx->holdBaseDelayWhileWindowFull = cfg.noRefresh;
  tx->floorAtLowestRates = cfg.minWindow;
  tx->fastStartAfterGap = cfg.gapStart;
  return tx;
}

bool registerCameraStream(BrensoTx& tx, RtpQueueIface* queue, uint32_t ssrc, float priority,
                          const SenderConfig& cfg) {
  // The queue's age limit is cfg.queueAgeLimit, 0.5 s unless an option changes it.
  if (!tx.registerNewStream(queue, ssrc, priority, kSenderMinBitrate, kSenderStartBitrate,
                            cfg.maxRate, kSenderRampUpSpeed, cfg.queueAgeLimit,
                            kSenderTxQueueSizeFactor, kSenderQueueDelayGuard,
                            cfg.congestionScaleFactor, cfg.congestionScaleFactor)) {
    return false;
  }
  SenderConfig standard;
  if (cfg.rateInterval != standard.rateInterval) {
    tx.streams[tx.nStreams - 1]->rateAdjustInterval_us =
        static_cast<uint64_t>(std::llround(cfg.rateInterval * 1e6));
  }
  return true;
}
