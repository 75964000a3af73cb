#include "sender/camera_turn.h"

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
CommandReason stepReason(const CameraTurnState& state, const CameraTurnInput& in, int plainStep,
                         bool mixing, bool notAbove, float roundUpAt) {
  if (mixing && plainStep == state.lastPlainStep) return CommandReason::kStepMix;
  if (in.drainShare < 1.0f && cameraStepFor(in.target_bps, notAbove, roundUpAt) != plainStep)
    return CommandReason::kDrain;
  return CommandReason::kTarget;
}

}  // namespace

CameraTurnRecord cameraTurn(CameraTurnState& state, const CameraTurnInput& in,
                            const SenderLevers& levers) {
  CameraTurnRecord r;
  r.target_bps = in.target_bps;
  float target = in.target_bps;
  if (target > 0) {
    target *= in.drainShare;
    r.share = in.drainShare;
  }
  r.keyFrame =
      in.keyFrameAsked || cameraKeyFrameWanted(target, in.queueDiscarded, levers.keyOnLoss);
  const bool mixing = levers.stepMix > 0;
  // Alternating needs the step below the target: the mix itself lifts it to the one above.
  const bool notAbove = levers.stepCap || mixing;
  const int plainStep = cameraStepFor(target, notAbove, levers.stepRound);
  if (mixing) target = stepMixTarget(state.mix, target, levers.stepMix, in.now_us);
  r.mixedTarget_bps = target;
  int step = 0, quality = 0;
  if (cameraControlStep(target, state.lastQuantRate, step, quality, notAbove, levers.stepRound)) {
    r.step_kbps = step;
    r.quality = quality;
    r.reason = stepReason(state, in, plainStep, mixing, notAbove, levers.stepRound);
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
