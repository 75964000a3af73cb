#pragma once

#include <cstdint>
#include <memory>

#include "link_model/bottleneck.h"
#include "link_model/histogram.h"
#include "link_model/link_stage.h"
#include "link_model/rng.h"
#include "link_settings.h"

namespace linkemu {

// Largest IP packet the link carries; one ring slot each.
constexpr int kMaxPacketBytes = 1600;
// Packets one direction holds at once, queued or on the wire.
constexpr int kRingSlots = 8192;
// A queue limit given as time never falls below this many bytes, so one full packet always fits.
constexpr int64_t kMinQueueLimitBytes = 1600;
constexpr int64_t kNever = INT64_MAX;

using linkmodel::Rng;

// The down direction's seed from the run's --seed, so that one seed gives the two directions
// different draws. The formula is part of what a printed seed replays: changing it would change
// every recorded run's losses, jitter, reordering and duplication downstream.
constexpr uint64_t downSeed(uint64_t seed) {
  return seed * 0x9e3779b97f4a7c15ULL + 1;
}

// Queue delays in ns: 100 us bins up to 30 s (larger values land in the last bin), reported as the
// upper edge of the bin that holds the percentile (p from 0 to 1).
class DelayHistogram : public linkmodel::Histogram<100000, 300000, 0, 0,
                                                   linkmodel::PercentileRule::kFractionUpperEdge> {
 public:
  void add(int64_t ns) { Histogram::add(ns < 0 ? 0 : static_cast<uint64_t>(ns)); }
  int64_t count() const { return static_cast<int64_t>(Histogram::count()); }
  int64_t maxNs() const { return static_cast<int64_t>(max()); }
  int64_t percentileNs(double p) const { return static_cast<int64_t>(percentile(p)); }
};

enum class Fate { Queued, Delivered, DroppedLoss, DroppedQueue };

// Ground truth of one packet: times in ns on the caller's clock.
struct PacketRecord {
  int64_t enqueueNs = 0;
  int64_t departNs = 0;   // last byte served by the bottleneck
  int64_t deliverNs = 0;  // handed to the far side (after propagation delay and jitter)
  int bytes = 0;
  int ecn = -1;  // as it arrived
  int protocol = -1;
  bool ce = false;          // marked CE by this link
  bool reordered = false;   // delivered after the packet that followed it
  bool duplicated = false;  // delivered twice
  Fate fate = Fate::Queued;
};

struct DirectionStats {
  int64_t packetsIn = 0, bytesIn = 0;
  int64_t packetsDelivered = 0, bytesDelivered = 0;
  int64_t droppedLoss = 0, droppedQueue = 0;
  int64_t ceMarked = 0;
  int64_t reordered = 0, duplicated = 0;
  // Bytes the bottleneck could have carried since the start (outages count nothing); with an
  // unlimited rate this stays 0.
  double capacityBytes = 0;
  DelayHistogram queueDelay;  // enqueue to departure, over departed packets
};

// One direction of the emulated link: random loss at the entrance, a drop-tail queue in front of a
// bottleneck whose capacity is a constant rate, unlimited, or a trace of delivery opportunities,
// then a propagation delay with jitter that never reorders. On the wire a chosen share of packets
// changes places with the packet that follows, and another share is delivered twice. All times
// are arguments (ns on one monotonic clock); the owner asks nextEventNs() and calls advance() when
// that time has come.
//
// Packets stay in one ring slot from arrival to delivery, and since nothing overtakes (a
// reordered packet swaps slots with its follower), the ring holds three runs in order:
// [deliverHead, serveHead) on the wire, [serveHead, tail) queued.
class LinkDirection {
 public:
  explicit LinkDirection(uint64_t seed);

  void apply(int64_t nowNs, const Setting& s);

  // Offers a packet. Returns Queued, DroppedLoss or DroppedQueue; *record describes it (for drops,
  // completely). Longer packets than kMaxPacketBytes are dropped as queue drops.
  Fate enqueue(int64_t nowNs, const uint8_t* data, int length, PacketRecord* record);

  // Serves the queue up to nowNs.
  void advance(int64_t nowNs);

  // The next packet whose delivery time has come, or nullptr. After use, popDelivered().
  const uint8_t* deliverable(int64_t nowNs, int* length, PacketRecord* record) const;
  void popDelivered();

  // Earliest time at which advance() or deliverable() has something new to do; kNever if none.
  int64_t nextEventNs() const;

  int64_t queueBytes() const { return queueBytes_; }
  int queuePackets() const { return static_cast<int>(tail_ - serveHead_); }
  // How long the oldest queued packet has waited (0 when the queue is empty).
  int64_t headWaitNs(int64_t nowNs) const;
  // The queue limit in bytes in force now.
  int64_t queueLimitBytes() const;
  // Capacity now in bit/s: the rate, the trace's mean, 0 during an outage, negative if unlimited.
  double capacityNowBps(int64_t nowNs) const;
  const DirectionStats& stats() const { return stats_; }

 private:
  struct Slot {
    uint8_t data[kMaxPacketBytes];
    PacketRecord rec;
  };
  // The queued run as the bottleneck sees it.
  struct QueueView {
    LinkDirection* d;
    bool empty() const { return d->serveHead_ == d->tail_; }
    uint64_t count() const { return d->tail_ - d->serveHead_; }
    int64_t headBytes() const { return d->slot(d->serveHead_).rec.bytes; }
    int64_t headSent() const { return d->slot(d->serveHead_).rec.enqueueNs; }
    void depart(int64_t t) { d->depart(t); }
  };

  Slot& slot(uint64_t index) { return ring_[index % kRingSlots]; }
  const Slot& slot(uint64_t index) const { return ring_[index % kRingSlots]; }
  void depart(int64_t atNs);

  std::unique_ptr<Slot[]> ring_;
  uint64_t deliverHead_ = 0, serveHead_ = 0, tail_ = 0;
  int64_t queueBytes_ = 0;
  linkmodel::Bottleneck bottleneck_;
  linkmodel::PropagationDelay propagation_;

  int64_t queueLimitBytes_ = 0;  // 0 when the limit is given as time
  int64_t queueLimitNs_ = 0;
  int64_t delayNs_ = 0, jitterNs_ = 0;
  double loss_ = 0;
  double reorder_ = 0, duplicate_ = 0;
  bool swapNext_ = false;       // the packet that departed last waits for the next one
  bool deliveredOnce_ = false;  // the head packet, to be delivered twice, has been once
  int64_t ceThresholdNs_ = -1;

  Rng lossRng_, jitterRng_, reorderRng_, duplicateRng_;
  DirectionStats stats_;
};

}  // namespace linkemu
