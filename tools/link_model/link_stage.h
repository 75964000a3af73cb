// The per-packet decisions of one link direction that the simulator's link and the link
// emulator's share: random loss at the entrance, CE marking of packets that waited too long, the
// share of a trace's delivery opportunity each queued packet gets, and a propagation delay with
// jitter that never reorders. Times are integers on the caller's clock (microseconds in the
// simulator, nanoseconds in the emulator).
#pragma once

#include <algorithm>
#include <cstdint>

#include "link_model/rng.h"
#include "link_model/trace.h"

namespace linkmodel {

// When the loss generator draws: only while a loss rate is set (the simulator, so a lossless
// link leaves the generator to the jitter), or for every packet (the emulator, so the loss
// pattern depends on the seed and the packet count alone, whatever the rate is changed to).
enum class LossDraw { kWhileLossy, kEveryPacket };

inline bool lostAtRandom(Rng& rng, double loss, LossDraw draw) {
  if (draw == LossDraw::kWhileLossy && !(loss > 0)) return false;
  return rng.uniform() < loss;
}

// Loss in bursts (a two-state Gilbert-Elliott chain): in the good state nothing is lost, in the
// bad state every packet is. Leaving the bad state after each packet with probability 1 / burst
// makes the bursts `burst` packets long on average; entering it with q = loss / (burst (1 -
// loss)) makes the long-run share of packets lost `loss`. One draw per packet from the caller's
// generator, so a seed replays the same pattern.
class BurstLoss {
 public:
  BurstLoss() = default;
  BurstLoss(double loss, double burst) {
    if (!(loss > 0) || !(burst >= 1)) return;
    loss = std::min(loss, 0.999);
    leaveBad_ = 1.0 / burst;
    enterBad_ = std::min(1.0, loss / (burst * (1.0 - loss)));
  }
  bool active() const { return enterBad_ > 0; }
  bool lost(Rng& rng) {
    if (!active()) return false;
    const double u = rng.uniform();
    bad_ = bad_ ? !(u < leaveBad_) : u < enterBad_;
    return bad_;
  }

 private:
  double enterBad_ = 0, leaveBad_ = 1;
  bool bad_ = false;
};

// An ECN-capable packet is marked CE when it waited longer than the threshold; a negative
// threshold turns marking off.
inline bool marksCe(int64_t waited, int64_t threshold) {
  return threshold >= 0 && waited > threshold;
}

// Propagation delay plus a jitter uniform in [0, jitter); a packet never arrives before the one
// that left ahead of it.
class PropagationDelay {
 public:
  template <class Time>
  Time arrival(Time departed, Time delay, Time jitter, Rng& rng) {
    Time arrive = departed + delay;
    if (jitter > 0) arrive += static_cast<Time>(rng.uniform() * static_cast<double>(jitter));
    arrive = std::max(arrive, static_cast<Time>(last_));
    last_ = static_cast<int64_t>(arrive);
    return arrive;
  }

 private:
  int64_t last_ = 0;
};

// One trace opportunity carries up to kTraceOpportunityBytes: whole head packets while they fit,
// and a part of a larger remainder (which continues at the next opportunity); what a queue without
// packets leaves unused is lost. hasHead() tells whether a packet may take the opportunity,
// remaining() is a reference to the head's bytes not yet carried, depart() removes the head.
template <class HasHead, class Remaining, class Depart>
void carryOpportunity(HasHead hasHead, Remaining remaining, Depart depart) {
  double credit = kTraceOpportunityBytes;
  while (credit > 0 && hasHead()) {
    auto& left = remaining();
    if (left <= credit) {
      credit -= left;
      left = 0;
      depart();
    } else {
      left -= credit;
      credit = 0;
    }
  }
}

}  // namespace linkmodel
