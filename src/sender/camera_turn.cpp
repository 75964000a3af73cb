#include "sender/camera_turn.h"

#include <algorithm>

const char* commandReasonName(CommandReason reason) {
  switch (reason) {
    case CommandReason::kStart:
      return "start";
    case CommandReason::kTarget:
      return "target";
    case CommandReason::kDrain:
      return "drain";
    case CommandReason::kStepMix:
      return "stepmix";
    case CommandReason::kKey:
      return "key";
  }
  return "?";
}

namespace {

// Why a new step was taken; plainStep is the drained target's own step, state not yet updated.
// undrained: the target within -maxrate before the share (the queue drain's and -keystep's).
CommandReason stepReason(const CameraTurnState& state, float share, float undrained, int plainStep,
                         bool mixing, bool notAbove, float roundUpAt) {
  if (mixing && plainStep == state.lastPlainStep) return CommandReason::kStepMix;
  if (share < 1.0f && cameraStepFor(undrained, notAbove, roundUpAt) != plainStep)
    return CommandReason::kDrain;
  return CommandReason::kTarget;
}

}  // namespace

float targetWithinMaxRate(float targetBitrate, float maxRate_bps, bool notAboveTarget,
                          float roundUpAt) {
  if (!(targetBitrate > 0.0f) || !(maxRate_bps > 0.0f)) return targetBitrate;
  const float target = std::min(targetBitrate, maxRate_bps);
  if (static_cast<float>(cameraStepFor(target, notAboveTarget, roundUpAt)) * 1000.0f <= maxRate_bps)
    return target;
  // A step is a rate every rounding keeps.
  return static_cast<float>(quantizeRateNotAbove(static_cast<int>(maxRate_bps / 1000.0f))) *
         1000.0f;
}

float keyStepShare(CameraTurnState& state, bool keyAsked, const SenderLevers& levers,
                   uint64_t now_us) {
  if (levers.keyStep <= 0) return 1.0f;
  if (keyAsked) state.keyStepUntil_us = now_us + static_cast<uint64_t>(levers.keyStep * 1e6f);
  // A key frame is several ordinary frames' worth of the camera's rate: at half the rate it is
  // half as large, and the frames before it leave the queue sooner.
  return now_us < state.keyStepUntil_us ? 0.5f : 1.0f;
}

CameraTurnRecord cameraTurn(CameraTurnState& state, const CameraTurnInput& in,
                            const SenderLevers& levers) {
  CameraTurnRecord r;
  r.target_bps = in.target_bps;
  // Alternating needs the step below the target: the mix itself lifts it to the one above.
  const bool mixing = levers.stepMix > 0;
  const bool notAbove = levers.stepCap || mixing;
  const float undrained =
      targetWithinMaxRate(in.target_bps, in.maxRate_bps, notAbove, levers.stepRound);
  float target = in.target_bps;
  r.keyFrame =
      in.keyFrameAsked || cameraKeyFrameWanted(target, in.queueDiscarded, levers.keyOnLoss);
  const float share =
      in.drainShare * keyStepShare(state, r.keyFrame || in.keyFrameDue, levers, in.now_us);
  if (target > 0) {
    target = targetWithinMaxRate(target * share, in.maxRate_bps, notAbove, levers.stepRound);
    r.share = share;
  }
  if (in.cameraReturned) state.lastQuantRate = 0;
  const int plainStep = cameraStepFor(target, notAbove, levers.stepRound);
  if (mixing) {
    target = targetWithinMaxRate(
        stepMixTarget(state.mix, target, levers.stepMix, in.now_us, levers.stepDwell),
        in.maxRate_bps, notAbove, levers.stepRound);
  }
  r.mixedTarget_bps = target;
  int step = 0, quality = 0;
  if (cameraControlStep(target, state.lastQuantRate, step, quality, notAbove, levers.stepRound)) {
    r.step_kbps = step;
    r.quality = quality;
    r.reason = stepReason(state, share, undrained, plainStep, mixing, notAbove, levers.stepRound);
  } else if (r.keyFrame) {
    r.reason = CommandReason::kKey;
  }
  if (plainStep != 0) state.lastPlainStep = plainStep;
  return r;
}

void CameraCommandLog::take(const CameraTurnRecord& record) {
  if (!record.commanded()) return;
  if (record.step_kbps != 0) {
    step_kbps = record.step_kbps;
    quality = record.quality;
    target_bps = record.target_bps;
    share = record.share;
  }
  reason = record.reason;
  keyFrame = record.keyFrame;
  commands++;
}
