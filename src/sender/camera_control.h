// Camera bit-rate steps and the per-camera decision of the camera control loop.
#pragma once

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
// (an option beyond the specified behaviour) the step is the highest one not above the rate.
bool cameraControlStep(float targetBitrate, int& lastQuantRate, int& step, int& quality,
                       bool notAboveTarget = false);

// The highest step not above the rate (kbit/s); the lowest step below it.
int quantizeRateNotAbove(int rate);
