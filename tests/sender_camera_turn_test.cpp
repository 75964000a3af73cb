#include <gtest/gtest.h>

#include <cstdint>

#include "sender/camera_turn.h"

namespace {

CameraTurnInput at(float target_bps, uint64_t now_us = 0, float share = 1.0f) {
  CameraTurnInput in;
  in.target_bps = target_bps;
  in.now_us = now_us;
  in.drainShare = share;
  return in;
}

// The command of one turn from a fresh camera state, for each lever that shapes it.
TEST(CameraTurn, OneTurnFromAFreshState) {
  struct Case {
    const char* name;
    CameraTurnInput in;
    SenderLevers levers;
    int step, quality;
    bool keyFrame;
    CommandReason reason;
    float share, mixed_bps;
  };
  SenderLevers plain, keyOnLoss, stepCap, roundHalf;
  keyOnLoss.keyOnLoss = true;
  stepCap.stepCap = true;
  roundHalf.stepRound = 0.5f;
  CameraTurnInput discarded = at(-1.0f), asked = at(-1.0f), askedWithRate = at(2000000.0f);
  discarded.queueDiscarded = true;
  asked.keyFrameAsked = true;
  askedWithRate.keyFrameAsked = true;
  const Case cases[] = {
      {"the target's step", at(2000000.0f), plain, 2048, 3, false, CommandReason::kTarget, 1.0f,
       2000000.0f},
      {"-stepcap takes the step below", at(2000000.0f), stepCap, 1536, 3, false,
       CommandReason::kTarget, 1.0f, 2000000.0f},
      {"the drain's share lowers the step", at(2000000.0f, 0, 0.5f), plain, 1024, 5, false,
       CommandReason::kDrain, 0.5f, 1000000.0f},
      {"a share that keeps the step is no reason", at(2000000.0f, 0, 0.98f), plain, 2048, 3, false,
       CommandReason::kTarget, 0.98f, 1960000.0f},
      // 1700 kbit/s lies 0.32 of the way from 1536 to 2048, 95 % of it 0.15: neither reaches
      // half the way, so the share changes no step.
      {"-stepround: a share that keeps the rounded step is no reason", at(1700000.0f, 0, 0.95f),
       roundHalf, 1536, 3, false, CommandReason::kTarget, 0.95f, 1615000.0f},
      // 1800 kbit/s lies 0.52 of the way (rounded up at half), 95 % of it 0.34 (not).
      {"-stepround: a share across the rounding is the drain's", at(1800000.0f, 0, 0.95f),
       roundHalf, 1536, 3, false, CommandReason::kDrain, 0.95f, 1710000.0f},
      {"no rate, no command", at(0.0f), keyOnLoss, 0, 0, false, CommandReason::kTarget, 1.0f, 0.0f},
      {"a loss signal without -keyonloss", at(-1.0f), plain, 0, 0, false, CommandReason::kTarget,
       1.0f, -1.0f},
      {"a loss signal asks for a key frame", at(-1.0f, 0, 0.6f), keyOnLoss, 0, 0, true,
       CommandReason::kKey, 1.0f, -1.0f},
      {"a discard signal asks nothing", discarded, keyOnLoss, 0, 0, false, CommandReason::kTarget,
       1.0f, -1.0f},
      {"a key frame asked elsewhere", asked, plain, 0, 0, true, CommandReason::kKey, 1.0f, -1.0f},
      {"a key frame with a step", askedWithRate, plain, 2048, 3, true, CommandReason::kTarget, 1.0f,
       2000000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraTurnState state;
    const CameraTurnRecord r = cameraTurn(state, c.in, c.levers);
    EXPECT_EQ(r.step_kbps, c.step);
    EXPECT_EQ(r.quality, c.quality);
    EXPECT_EQ(r.keyFrame, c.keyFrame);
    EXPECT_EQ(r.commanded(), c.step != 0 || c.keyFrame);
    if (r.commanded()) {
      EXPECT_EQ(r.reason, c.reason);
    }
    EXPECT_FLOAT_EQ(r.share, c.share);
    EXPECT_FLOAT_EQ(r.mixedTarget_bps, c.mixed_bps);
    EXPECT_EQ(r.target_bps, c.in.target_bps);
    EXPECT_EQ(state.lastQuantRate, c.step);
  }
}

// Turns in a row: a step is commanded once, and the reason names what moved it.
TEST(CameraTurn, StepsInARowAndTheirReasons) {
  SenderLevers mix;
  mix.stepMix = 0.5f;
  CameraTurnState state;
  // 1800 kbit/s lies between 1536 and 2048: the mix starts below and goes up once its credit
  // of (1800 - 1536) kbit/s x time reaches 0.5 s x 512 kbit/s, about 0.97 s later.
  CameraTurnRecord r = cameraTurn(state, at(1800000.0f, 1000), mix);
  EXPECT_EQ(r.step_kbps, 1536);
  EXPECT_EQ(r.reason, CommandReason::kTarget);
  int upAt_ms = 0;
  for (int ms = 10; ms <= 2000 && upAt_ms == 0; ms += 10) {
    r = cameraTurn(state, at(1800000.0f, 1000 + ms * 1000ull), mix);
    if (r.commanded()) upAt_ms = ms;
  }
  EXPECT_EQ(upAt_ms, 970);
  EXPECT_EQ(r.step_kbps, 2048);
  EXPECT_EQ(r.reason, CommandReason::kStepMix);
  // A signal leaves the mix alone; the target falling into another pair is the target's doing.
  EXPECT_FALSE(cameraTurn(state, at(-1.0f, 2000000), mix).commanded());
  EXPECT_FALSE(cameraTurn(state, at(1800000.0f, 2010000), mix).commanded());
  r = cameraTurn(state, at(900000.0f, 2020000), mix);
  EXPECT_EQ(r.step_kbps, 768);
  EXPECT_EQ(r.reason, CommandReason::kTarget);
}

// -maxrate 3072 with a camera that delivers 70 % of its step: the controller's target carries
// its correction above the bound (up to 1.25 x), and rounding would go above it too. The camera
// is never told more than the bound; at the default bound (the top step) nothing changes.
TEST(CameraTurn, TheStepNeverExceedsMaxRate) {
  SenderLevers plain, stepCap, mix;
  stepCap.stepCap = true;
  mix.stepMix = 0.5f;
  const struct {
    const char* name;
    float target_bps, maxRate_bps;
    const SenderLevers& levers;
    int step;
  } cases[] = {
      {"the corrected target, 1.25 x 3072", 3840000.0f, 3072000.0f, plain, 3072},
      {"rounding up from below the bound", 3000000.0f, 3072000.0f, plain, 3072},
      {"a bound between steps: the step below it", 2900000.0f, 2500000.0f, plain, 2048},
      {"below the bound, as before", 2000000.0f, 3072000.0f, plain, 2048},
      {"-stepcap", 3840000.0f, 3072000.0f, stepCap, 3072},
      {"-stepmix at the bound", 3840000.0f, 3072000.0f, mix, 3072},
      {"the default bound", 9000000.0f, 8192000.0f, plain, 8192},
      {"no bound", 3840000.0f, 0.0f, plain, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CameraTurnState state;
    CameraTurnInput in = at(c.target_bps);
    in.maxRate_bps = c.maxRate_bps;
    int largest = 0;
    for (int turn = 0; turn < 400; turn++) {  // 4 s of turns: the mix moves too
      in.now_us = 10000 * static_cast<uint64_t>(turn);
      const CameraTurnRecord r = cameraTurn(state, in, c.levers);
      largest = r.step_kbps > largest ? r.step_kbps : largest;
      EXPECT_EQ(r.target_bps, c.target_bps);  // the controller's own figure, as it was
    }
    EXPECT_EQ(largest, c.step);
  }
  // The target the command report shows is the one the step came from. A bound of 2500 kbit/s
  // lies 0.44 of the way from 2048 to 3072: with -stepround 0.9 it does not round up, so the
  // bound itself stands as the target; with the default rounding it would, and the step below
  // the bound takes its place.
  SenderLevers roundLate;
  roundLate.stepRound = 0.9f;
  const struct {
    const char* name;
    const SenderLevers& levers;
    float mixed_bps;
  } reported[] = {{"-stepround 0.9", roundLate, 2500000.0f},
                  {"default rounding", plain, 2048000.0f}};
  for (const auto& c : reported) {
    SCOPED_TRACE(c.name);
    CameraTurnState state;
    CameraTurnInput in = at(2900000.0f);
    in.maxRate_bps = 2500000.0f;
    const CameraTurnRecord r = cameraTurn(state, in, c.levers);
    EXPECT_EQ(r.step_kbps, 2048);
    EXPECT_FLOAT_EQ(r.mixedTarget_bps, c.mixed_bps);
  }
}

// A camera that comes back is sent its step again at once, though the step did not change;
// while the controller gives no rate, the command waits for the next one.
TEST(CameraTurn, ACameraThatIsBackIsCommandedAgain) {
  SenderLevers plain;
  CameraTurnState state;
  EXPECT_EQ(cameraTurn(state, at(7373000.0f), plain).step_kbps, 8192);
  EXPECT_EQ(cameraTurn(state, at(7373000.0f), plain).step_kbps, 0);
  CameraTurnInput back = at(7373000.0f);
  back.cameraReturned = true;
  const CameraTurnRecord again = cameraTurn(state, back, plain);
  EXPECT_EQ(again.step_kbps, 8192);
  EXPECT_EQ(again.quality, 1);
  EXPECT_EQ(cameraTurn(state, at(7373000.0f), plain).step_kbps, 0);
  CameraTurnInput backWithoutRate = at(-1.0f);
  backWithoutRate.cameraReturned = true;
  EXPECT_FALSE(cameraTurn(state, backWithoutRate, plain).commanded());
  EXPECT_EQ(cameraTurn(state, at(7373000.0f), plain).step_kbps, 8192);
}

// -keystep 0.5: half the target from a key-frame request for 0.5 s; a later request starts the
// half second again; off, nothing changes.
TEST(CameraTurn, AKeyFrameRequestHalvesTheTargetForKeyStepSeconds) {
  SenderLevers on;
  on.keyStep = 0.5f;
  const SenderLevers off;
  struct Case {
    const char* name;
    bool asked;
    uint64_t now_us;
    float share;
  } const steps[] = {
      {"before any request", false, 0, 1.0f},
      {"the request", true, 100000, 0.5f},
      {"within the half second", false, 599999, 0.5f},
      {"after it", false, 600000, 1.0f},
      {"a second request", true, 700000, 0.5f},
      {"extended by a third", true, 1100000, 0.5f},
      {"until 0.5 s after the last", false, 1599999, 0.5f},
  };
  CameraTurnState state, stateOff;
  for (const Case& c : steps) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyStepShare(state, c.asked, on, c.now_us), c.share);
    EXPECT_EQ(keyStepShare(stateOff, c.asked, off, c.now_us), 1.0f);
  }
  // The turn commands the halved step and says why: a key frame asked elsewhere.
  CameraTurnInput in;
  in.target_bps = 2048000;
  in.keyFrameDue = true;
  in.now_us = 1000;
  const CameraTurnRecord r = cameraTurn(state, in, on);
  EXPECT_EQ(r.step_kbps, 1024);
  EXPECT_FALSE(r.keyFrame);  // already sent to the camera
  EXPECT_EQ(r.share, 0.5f);
}

TEST(CameraCommandLog, KeepsTheStepInForce) {
  CameraCommandLog log;
  EXPECT_EQ(log.step_kbps, kCameraStartRate_kbps);
  EXPECT_EQ(log.quality, kCameraStartQuality);
  EXPECT_EQ(log.reason, CommandReason::kStart);
  log.take(CameraTurnRecord{});  // nothing commanded
  EXPECT_EQ(log.commands, 0);
  log.take({2000000.0f, 0.6f, 1200000.0f, 1024, 5, false, CommandReason::kDrain});
  log.take({-1.0f, 1.0f, -1.0f, 0, 0, true, CommandReason::kKey});
  EXPECT_EQ(log.step_kbps, 1024);
  EXPECT_EQ(log.quality, 5);
  EXPECT_FLOAT_EQ(log.target_bps, 2000000.0f);
  EXPECT_FLOAT_EQ(log.share, 0.6f);
  EXPECT_EQ(log.reason, CommandReason::kKey);
  EXPECT_EQ(log.commands, 2);
}

}  // namespace
