// The window floor lever (-minwindow) of the sender's controller: after a dip the window may not
// fall below what carries every active stream at its lowest rate over the current round trip,
// with kLowestRatesHeadroom to spare. With -holdback the floor counts only the streams the link
// is judged to carry (WeakLinkHoldBack).
#pragma once

#include <cstdint>

#include "BrensoTxConstants.h"

class BrensoTx;

constexpr float kLowestRatesHeadroom = 1.2f;

// The window, bytes, that carries the active streams' minimum rates over tx.sRtt (only the
// streams not held back, with -holdback).
int windowForLowestRates(const BrensoTx& tx);

// What the hold-back decision reads of one stream.
struct HoldBackStream {
  float priority = 0.0f;
  float lowestRate_bps = 0.0f;
  float target_bps = 0.0f;  // the controller's bit rate for it
  bool active = false;
};

// Lever -holdback: on a link that cannot carry every stream at its lowest rate, the streams of
// the highest priority are carried whole and the others held back, lowest priority first (ties:
// the later registered first), instead of every stream getting a share too small to arrive in
// time. The delivered rate, averaged over about 2 s, is compared with the sum of the carried
// streams' lowest rates: below it, streams are held until the rest fit. A held stream comes back
// only once the average (or the carried streams' targets, since the delivered rate is at most
// what they send) has stayed at or above kHoldBackReturnHeadroom x the need including it for
// kHoldBackReturn_us, so that a link at the edge does not toggle it. The streams of the highest
// priority are never held.
constexpr uint64_t kHoldBackAverage_us = 2000000;  // the average's time constant
constexpr uint64_t kHoldBackWarmUp_us = 4000000;   // no judgement before the average has settled
constexpr uint64_t kHoldBackReturn_us = 2000000;
constexpr float kHoldBackReturnHeadroom = 1.1f;

class WeakLinkHoldBack {
 public:
  // Takes the delivered rate at time_us and decides which of the count streams are held.
  void update(uint64_t time_us, float deliveredRate_bps, const HoldBackStream* streams, int count);
  // A time at which the delivered rate is not known: nothing changes, and the next update
  // averages only from here.
  void skip(uint64_t time_us) {
    if (started_) last_us_ = time_us;
  }
  bool isHeld(int stream) const { return held_[stream]; }
  float averageRate_bps() const { return average_bps_; }

  // Per stream, for the transmit side: the frame whose packets it is dropping, so that a frame
  // queued in parts counts once and the stream's return can ask for a key frame.
  struct DroppedFrames {
    bool dropping = false;
    uint32_t lastTs = 0;
  };
  DroppedFrames dropped[kMaxStreams];

 private:
  // The active streams' slots, highest priority first; returns how many.
  int priorityOrder(const HoldBackStream* streams, int count, int* order) const;
  void updateAverage(uint64_t time_us, float deliveredRate_bps);

  bool started_ = false;
  uint64_t start_us_ = 0;
  uint64_t last_us_ = 0;
  float average_bps_ = 0.0f;
  int carried_ = kMaxStreams;  // how many of the priority order are carried
  // Since when the average has covered the need of the first k + 1 streams; 0 = it does not.
  uint64_t coveredSince_us_[kMaxStreams] = {};
  bool held_[kMaxStreams] = {};
};

// The controller's side of -holdback: the decision taken with the controller's acknowledged rate
// and streams; the slot of stream ssrc in the controller's table (-1: none).
void updateHoldBack(BrensoTx& tx, uint64_t time_us);
int streamSlot(const BrensoTx& tx, uint32_t ssrc);
