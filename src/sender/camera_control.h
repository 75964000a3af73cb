// Camera bit-rate steps and the per-camera decision of the camera control loop.
#pragma once

#include <cstdint>

class BrensoTx;
struct SenderLevers;

// The camera's encoder accepts only these bit rates (kbit/s); each step has its own quality
// level (lower is finer) that keeps the picture usable at that rate.
constexpr int panasonicRatesN = 11;
extern const int panasonicRates[panasonicRatesN];
extern const int panasonicQuality[panasonicRatesN];

// Start values every camera is put at before the controller has a target for it.
constexpr int kCameraStartRate_kbps = 1024;
constexpr int kCameraStartQuality = 9;
// Highest rate the camera can be asked for, kbit/s.
constexpr int kCameraMaxRate_kbps = 8192;

// Maps a rate in kbit/s onto a camera step: the step below the rate, or the one above when the
// rate lies more than a fifth of the way up to it. Rates up to 384 (inclusive) give 256; rates
// above the top step give the top step.
int panasonicQuantizeRate(int rate);

// Quality level of a step. For a rate that is not a step: the quality of the highest step
// below it (the lowest step's quality below the lowest step).
int panasonicGetQuality(int rate);

// One camera's turn of the control loop. targetBitrate is the controller's answer in bit/s
// (-1 and 0 are signals, not rates). Returns true when the camera must be sent the bit-rate
// command with `step` (kbit/s) and then the quality command with `quality`; lastQuantRate is
// then already updated to `step`, so a command that fails is not repeated until the step
// changes. Returns false and leaves all three outputs alone otherwise. With notAboveTarget
// (an option beyond the specified behaviour) the step is the highest one not above the rate;
// otherwise a roundUpAt other than kStepRoundUpAt (another option) is the fraction of the way up
// to the next step beyond which that step is taken.
constexpr float kStepRoundUpAt = 0.2f;
bool cameraControlStep(float targetBitrate, int& lastQuantRate, int& step, int& quality,
                       bool notAboveTarget = false, float roundUpAt = kStepRoundUpAt);
// The step (kbit/s) cameraControlStep takes for targetBitrate with the same rounding; 0 for the
// signals that carry no rate.
int cameraStepFor(float targetBitrate, bool notAboveTarget = false,
                  float roundUpAt = kStepRoundUpAt);

// With keyOnLoss (an option beyond the specified behaviour), the controller's repair signal
// (-1) asks the camera for a key frame when it stands for a loss, since the frames after a loss
// cannot be decoded until one. queueDiscarded is the stream's discard flag as it was before the
// question: a signal for a queue discard asks nothing (in the simulator that cost frames in time
// with several cameras, and the frame gate handles its own drops).
bool cameraKeyFrameWanted(float targetBitrate, bool queueDiscarded, bool keyOnLoss);

// The highest step not above the rate (kbit/s); the lowest step below it.
int quantizeRateNotAbove(int rate);

// As panasonicQuantizeRate, with the step above taken when the rate lies more than `fraction`
// (0 to below 1) of the way up to it instead of a fifth.
int quantizeRateRoundingUpAt(int rate, float fraction);

// Alternating between the two camera steps around the target (an option beyond the specified
// behaviour): the camera runs at the step below while a credit of (target - step) x time grows,
// and at the step above while it shrinks again, so that its mean rate is the target instead of
// one step above or below it. The credit swings between -/+ swing x (step above - step below)
// kbit, so each step is held at least 2 x swing s (swing = the option's seconds).
// A dwell (another option) holds each step at least dwell s within the pair, however soon the
// credit reaches its bound: every camera command costs a real camera a slow request, and some
// restart their rate control on it. The credit goes on counting past the bound (up to
// dwell x the steps' difference beyond it), so the other step is held longer in turn and the
// mean stays the target; the queue the upper step builds grows to about
// (2 x swing + dwell) x the steps' difference instead.
struct StepMix {
  float credit_kbit = 0.0f;
  int step = 0;  // kbit/s; 0 before the first target
  uint64_t last_us = 0;
  uint64_t stepSince_us = 0;  // when the mix took its step
};
// The bit rate to step the camera to (a step itself, bit/s) for the controller's target at
// now_us; targets of 0 or less (signals, not rates) come back unchanged and leave m alone.
// When the target moves past the pair's steps the dwell holds the step just below the new pair
// (a rise: the link only waits for the camera) but not one above it (a cut: a queue would grow)
// nor one further below.
float stepMixTarget(StepMix& m, float targetBitrate, float swing_s, uint64_t now_us,
                    float dwell_s = 0.0f);

// What of a camera's queue in the sender is a backlog: all of it once its oldest packet has
// waited longer than 50 ms (more than a frame takes to leave at the rate frames come in),
// nothing before (the newest frame on its way out is no backlog; judged by bytes alone, the
// cameras were slowed at every frame, ran below their targets and the targets followed them
// down).
constexpr float kQueueBacklogAge_s = 0.05f;
int queueBacklogBytes(int bytesInQueue, float oldestAge_s);

// The share of its target each camera is commanded at while queuedBytes of backlog wait in the
// sender's queues (all cameras together, whose targets add up to targetsSum bit/s): the cameras'
// rate less the backlog over drain_s, so that the backlog drains in about drain_s, but never below
// half. One share for all cameras keeps their rates in the ratio of their targets (the camera
// of lower priority waits longer in the sender; judged by its own queue it would lose its
// share). 1 when drain_s is 0 (off), nothing waits or there is no target yet.
float queueDrainShare(int queuedBytes, float targetsSum, float drain_s);
// The same share for the controller's streams as they stand at now_s (sender seconds): their
// queues' backlogs and their targets added up, drained over -queuedrain (1 without it); the
// controller's lock held.
float streamsDrainShare(BrensoTx& tx, float now_s, const SenderLevers& levers);
