#pragma once
// The receiver's feedback timing: whether its periodic thread sends a feedback
// packet in this pass. Shared by the receiver program and the simulator so
// both time feedback identically.

#include <cstdint>

#include "BrensoRx.h"

// Feedback is due when some stream has unreported packets and either a stream
// asks for an early report or more than interval_us has passed since the last
// feedback (strictly more; unsigned difference). The tests run in that order
// and stop once the outcome is known. Call with the generator's lock held.
bool isFeedbackDue(BrensoRx& rx, uint64_t now_us, uint64_t interval_us);
