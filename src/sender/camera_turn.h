// One camera's turn of the camera control loop, shared by the sender program and the simulator:
// from the controller's answer to the command the camera is sent, with a record of what was
// decided and why, which the sender can report (-commandreport).
#pragma once

#include <cstdint>

#include "sender/camera_control.h"
#include "sender/levers.h"

// Why a camera was sent its last command. kStart: only the start values so far. kTarget: the
// target's own step moved. kDrain: the queue drain's share put the step below the target's own.
// kStepMix: the target's step stayed and the alternation between two steps moved the camera.
// kKey: a key frame alone, the step unchanged.
enum class CommandReason : uint8_t { kStart, kTarget, kDrain, kStepMix, kKey };

// The word for a reason in the command report: start, target, drain, stepmix, key.
const char* commandReasonName(CommandReason reason);

// What one camera's turns carry from one to the next.
struct CameraTurnState {
  int lastQuantRate = 0;  // step last commanded by a turn (kbit/s); 0 before the first
  int lastPlainStep = 0;  // step of the drained target at the last turn with a rate; 0 before
  StepMix mix;            // -stepmix: where the camera is between two steps
  uint64_t keyStepUntil_us = 0;  // -keystep: the camera at half its target until then
};

struct CameraTurnInput {
  float target_bps = 0.0f;      // the controller's answer (-1 and 0 are signals, not rates)
  bool queueDiscarded = false;  // the stream's discard flag as it was before the question
  float drainShare = 1.0f;      // -queuedrain: the share of their targets the cameras run at
  bool keyFrameAsked = false;   // a key frame asked for elsewhere since the last turn
  // A key frame asked for elsewhere and already sent to the camera since the last turn: no
  // request of its own, but -keystep makes room for it.
  bool keyFrameDue = false;
  uint64_t now_us = 0;  // sender clock
  // The camera came back since the last turn (its media after a gap or a reboot, its control
  // after failing): it runs at whatever it was set to before, so its step goes out again.
  bool cameraReturned = false;
  // -maxrate (bit/s): the camera is never commanded above it; 0: no bound.
  float maxRate_bps = 0.0f;
};

// What a turn decided: a bit-rate step with its quality, a key frame, both or nothing.
struct CameraTurnRecord {
  float target_bps = 0.0f;       // the controller's answer
  float share = 1.0f;            // the drain share applied (1 when the answer carried no rate)
  float mixedTarget_bps = 0.0f;  // what the step was taken from: after the share and -stepmix
  int step_kbps = 0;             // 0: no bit-rate command
  int quality = 0;
  bool keyFrame = false;
  CommandReason reason = CommandReason::kTarget;  // meaningful only when commanded()
  bool commanded() const { return step_kbps != 0 || keyFrame; }
};

// One turn for one camera. The share applies before the key-frame question and before -stepmix,
// so a signal (no rate) reaches both unchanged. The bound of -maxrate applies to the step: the
// controller's target may lie above it (its correction for a camera that delivers less than its
// step), and rounding up may pass it; the camera is then given the highest step not above it.
CameraTurnRecord cameraTurn(CameraTurnState& state, const CameraTurnInput& in,
                            const SenderLevers& levers);

// -keystep: the share of its target the camera runs at while a key frame asked for at or
// before now_us is on its way (half for levers.keyStep s after the request, else 1).
float keyStepShare(CameraTurnState& state, bool keyAsked, const SenderLevers& levers,
                   uint64_t now_us);

// targetBitrate within maxRate_bps for the step taken with the same rounding: at most
// maxRate_bps, and the highest step not above it when rounding would go above it. Signals (0,
// -1) and a maxRate_bps of 0 (no bound) leave it as it is.
float targetWithinMaxRate(float targetBitrate, float maxRate_bps, bool notAboveTarget,
                          float roundUpAt);

// A camera's command as the command report shows it: the step in force with its quality, the
// target and share it came from, the reason of the latest command and how many the turns sent.
// A key frame alone changes only the reason and the count.
struct CameraCommandLog {
  int step_kbps = kCameraStartRate_kbps;
  int quality = kCameraStartQuality;
  float target_bps = 0.0f;
  float share = 1.0f;
  CommandReason reason = CommandReason::kStart;
  bool keyFrame = false;  // the latest command asked for a key frame too
  int commands = 0;
  void take(const CameraTurnRecord& record);
};
