// The bottleneck of one link direction: a drop-tail queue's server whose capacity is a constant
// rate, rate steps, unlimited, or a trace of delivery opportunities, with outages. It answers
// "when does the head of the queue leave" (nextDeparture) and serves the queue up to a time
// (serve); the owner sleeps until the earlier of that and its next delivery.
//
// The owner keeps the packets and shows its queue through five calls: empty(), count(),
// headBytes(), headSent() (when the head entered the link) and depart(t) (the head leaves at t).
// Every departure goes through the bottleneck, which tracks the head's bytes not yet served.
//
// Two services, which differ in rounding and in what an idle queue does, so that the simulator's
// figures and the link emulator's outputs stay what they are:
//   kScheduled: the capacity is known in advance (a Capacity on a microsecond clock: rate steps
//     from time 0, or a trace from time 0 that repeats). A head's departure is computed once, when
//     it reaches the head, over the steps ahead and rounded up to a whole microsecond. An idle
//     queue skips the trace opportunities it let pass, and a packet only takes an opportunity at
//     or after the time it was sent. A queue limit given as time is turned into bytes at the rate
//     in force (during a zero-rate step, the last non-zero rate; for a trace, the last second's).
//   kLive: the capacity is set while running on a nanosecond clock (setRate, setTrace, which
//     starts the trace at that moment, addOutage). The head's remaining bytes are served up to
//     each call, a departure rounded up to a whole nanosecond from what was left. Every trace
//     opportunity is visited, idle or not (capacityBytes counts them, outages excepted). A queue
//     limit given as time is turned into bytes at the nominal rate (the rate setting, kept during
//     an outage, or the trace's mean), never below minBytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "link_model/capacity.h"
#include "link_model/link_stage.h"
#include "link_model/trace.h"

namespace linkmodel {

class Bottleneck {
 public:
  static constexpr int64_t kNever = INT64_MAX;
  enum class Service { kScheduled, kLive };

  // kScheduled, on the microsecond clock of `capacity`.
  explicit Bottleneck(const Capacity& capacity) : service_(Service::kScheduled), cap_(capacity) {}
  // kLive, on a nanosecond clock, unlimited until set otherwise.
  Bottleneck() : service_(Service::kLive) {}

  // kLive: a new rate (negative: unlimited, which sends the whole queue at once, or when an
  // outage ends), a trace from now on, or no capacity for `ns` from now; an outage stops an
  // unlimited bottleneck too. Serve the queue up to now first.
  template <class Queue>
  void setRate(int64_t now, double bps, Queue& q) {
    if (bps < 0) {
      mode_ = Mode::kUnlimited;
      serveLiveUnlimited(now, q);
    } else {
      mode_ = Mode::kRate;
      rateBps_ = bps;
    }
  }
  void setTrace(int64_t now, std::shared_ptr<const Trace> trace) {
    mode_ = Mode::kTrace;
    trace_ = std::move(trace);
    traceStart_ = now;
    nextOpportunity_ = 0;
  }
  void addOutage(int64_t now, int64_t ns) {
    outageUntil_ = std::max(outageUntil_, now + std::max<int64_t>(0, ns));
  }

  // A packet has joined the owner's queue at t.
  template <class Queue>
  void enqueued(int64_t t, Queue& q) {
    if (q.count() == 1) headStarted(t, q);
    if (service_ == Service::kLive && mode_ == Mode::kUnlimited) serveLiveUnlimited(t, q);
  }

  // Earliest time at which serve() lets the head leave; kNever when the queue is empty or the
  // capacity stays 0 for ever.
  template <class Queue>
  int64_t nextDeparture(const Queue& q) const {
    if (q.empty()) return kNever;
    if (service_ == Service::kScheduled) {
      if (!cap_.isTrace()) return headFinish_;
      return std::max(static_cast<int64_t>(cap_.opportunityTimeUs(nextOpportunity_)), q.headSent());
    }
    if (mode_ == Mode::kRate)
      return std::max(servedUntil_, outageUntil_) + liveServiceNs(headRemaining_);
    if (mode_ == Mode::kTrace)
      return std::max(traceStart_ + trace_->opportunityTime(nextOpportunity_, kNsPerMs),
                      outageUntil_);
    return outageUntil_;  // unlimited: a queue waits only for the end of an outage
  }

  // Serves the queue up to and including t.
  template <class Queue>
  void serve(int64_t t, Queue& q) {
    if (service_ == Service::kScheduled) {
      serveScheduled(t, q);
    } else if (t > servedUntil_) {
      if (mode_ == Mode::kRate) serveLiveRate(t, q);
      if (mode_ == Mode::kTrace) serveLiveTrace(t, q);
      if (mode_ == Mode::kUnlimited) serveLiveUnlimited(t, q);
      servedUntil_ = t;
    }
  }

  // A drop-tail limit given as `queueTime` (on the service's clock) in bytes at t; -1 when the
  // capacity gives none (unlimited, or no rate ever).
  int64_t limitForTime(int64_t queueTime, int64_t t, int64_t minBytes) const;

  // kLive: capacity now in bit/s (the rate, the trace's mean, 0 during an outage, negative if
  // unlimited), and the bytes the bottleneck could have carried since the start.
  double capacityNowBps(int64_t now) const;
  double capacityBytes() const { return capacityBytes_; }

 private:
  enum class Mode { kUnlimited, kRate, kTrace };
  static constexpr int64_t kNsPerMs = 1000000;
  static constexpr double kNsPerS = 1e9;

  int64_t liveServiceNs(double bytes) const {
    return static_cast<int64_t>(std::ceil(bytes * 8.0 * kNsPerS / rateBps_));
  }

  template <class Queue>
  void departHead(int64_t t, Queue& q) {
    q.depart(t);
    lastDepart_ = t;
    headRemaining_ = q.empty() ? 0 : static_cast<double>(q.headBytes());
  }

  // Called when a packet becomes the head of the queue at t.
  template <class Queue>
  void headStarted(int64_t t, const Queue& q) {
    if (q.empty()) {
      headFinish_ = kNever;
      return;
    }
    headRemaining_ = static_cast<double>(q.headBytes());
    if (service_ != Service::kScheduled) return;
    if (cap_.isTrace()) {
      nextOpportunity_ =
          std::max(nextOpportunity_,
                   static_cast<int64_t>(cap_.firstOpportunityAtOrAfter(static_cast<uint64_t>(t))));
    } else {
      const int64_t from = std::max({t, lastDepart_, q.headSent()});
      const uint64_t f = cap_.finishTime(static_cast<uint64_t>(from), q.headBytes());
      headFinish_ = f == kNeverUs ? kNever : static_cast<int64_t>(f);
    }
  }

  template <class Queue>
  void serveScheduled(int64_t t, Queue& q) {
    if (!cap_.isTrace()) {
      while (!q.empty() && headFinish_ <= t) {
        const int64_t at = headFinish_;
        departHead(at, q);
        headStarted(at, q);
      }
      return;
    }
    while (!q.empty()) {
      const int64_t at = static_cast<int64_t>(cap_.opportunityTimeUs(nextOpportunity_));
      if (at > t) break;
      // A packet sent after the opportunity cannot take it.
      carryOpportunity([&] { return !q.empty() && q.headSent() <= at; },
                       [&]() -> double& { return headRemaining_; }, [&] { departHead(at, q); });
      ++nextOpportunity_;
      if (!q.empty() && q.headSent() > at) {
        nextOpportunity_ =
            std::max(nextOpportunity_, static_cast<int64_t>(cap_.firstOpportunityAtOrAfter(
                                           static_cast<uint64_t>(q.headSent()))));
      }
    }
  }

  template <class Queue>
  void serveLiveRate(int64_t now, Queue& q) {
    int64_t t = std::max(servedUntil_, outageUntil_);
    if (t >= now) return;
    capacityBytes_ += rateBps_ / 8.0 * static_cast<double>(now - t) / kNsPerS;
    while (!q.empty() && t < now) {
      const int64_t need = liveServiceNs(headRemaining_);
      if (t + need <= now) {
        t += need;
        departHead(t, q);
      } else {
        headRemaining_ -= rateBps_ / 8.0 * static_cast<double>(now - t) / kNsPerS;
        if (headRemaining_ < 0) headRemaining_ = 0;
        t = now;
      }
    }
  }

  // Without a bottleneck a packet leaves as it comes, or the moment an outage ends.
  template <class Queue>
  void serveLiveUnlimited(int64_t now, Queue& q) {
    if (now < outageUntil_) return;
    while (!q.empty()) departHead(std::max(outageUntil_, q.headSent()), q);
  }

  template <class Queue>
  void serveLiveTrace(int64_t now, Queue& q) {
    for (;;) {
      const int64_t at = traceStart_ + trace_->opportunityTime(nextOpportunity_, kNsPerMs);
      if (at > now) break;
      ++nextOpportunity_;
      if (at < outageUntil_) continue;
      capacityBytes_ += kTraceOpportunityBytes;
      carryOpportunity([&] { return !q.empty(); }, [&]() -> double& { return headRemaining_; },
                       [&] { departHead(at, q); });
    }
  }

  Service service_;
  Capacity cap_;                 // kScheduled
  int64_t headFinish_ = kNever;  // kScheduled rate steps: when the head leaves
  int64_t lastDepart_ = 0;
  int64_t nextOpportunity_ = 0;  // index of the first trace opportunity not yet used
  double headRemaining_ = 0;     // bytes of the head packet not yet served

  Mode mode_ = Mode::kUnlimited;  // kLive
  double rateBps_ = 0;
  std::shared_ptr<const Trace> trace_;
  int64_t traceStart_ = 0;
  int64_t outageUntil_ = 0;
  int64_t servedUntil_ = 0;  // the queue has been served up to here
  double capacityBytes_ = 0;
};

}  // namespace linkmodel
