// A controller for tests and benchmarks, built with the parameters the sender program passes
// unless a test changes some of them:
//
//   ControllerParams p;
//   p.cwnd = 250;
//   p.levers.resume = true;
//   auto tx = makeController(p);
#pragma once

#include <memory>

#include "BrensoTx.h"

struct ControllerParams {
  float lossBeta = 0.9f;
  float ecnCeBeta = 0.9f;
  float queueDelayTargetMin = 0.1f;
  bool enableSbd = false;
  float gainUp = 1.0f;
  float gainDown = 10.0f;
  int cwnd = 12500;
  float blendFactor = 0.0f;
  int bytesInFlightHistSize = 5;
  bool isL4s = false;
  bool openWindow = false;
  SenderLevers levers;  // all off
};

inline std::unique_ptr<BrensoTx> makeController(const ControllerParams& p = ControllerParams()) {
  return std::make_unique<BrensoTx>(p.lossBeta, p.ecnCeBeta, p.queueDelayTargetMin, p.enableSbd,
                                    p.gainUp, p.gainDown, p.cwnd, p.blendFactor,
                                    p.bytesInFlightHistSize, p.isL4s, p.openWindow, p.levers);
}

// The controller as `BrensoTx tx;` builds it (the standard defaults), with these levers.
inline std::unique_ptr<BrensoTx> makeStandardController(const SenderLevers& levers) {
  return std::make_unique<BrensoTx>(kLossBeta, kEcnCeBeta, kQueueDelayTargetMin, kEnableSbd,
                                    kGainUp, kGainDown, 0, 0.0f, 5, false, false, levers);
}
