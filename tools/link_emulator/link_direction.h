#pragma once

#include <cstdint>
#include <memory>

#include "histogram.h"
#include "link_settings.h"
#include "rng.h"
#include "trace.h"

namespace linkemu {

// Largest IP packet the link carries; one ring slot each.
constexpr int kMaxPacketBytes = 1600;
// Packets one direction holds at once, queued or on the wire.
constexpr int kRingSlots = 8192;
// A queue limit given as time never falls below this many bytes, so one full packet always fits.
constexpr int64_t kMinQueueLimitBytes = 1600;
constexpr int64_t kNever = INT64_MAX;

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
// then a propagation delay with jitter that never reorders. An outage stops the bottleneck, also
// an unlimited one: packets wait in the queue (up to its limit) until it ends. On the wire a
// chosen share of packets changes places with the packet that follows, and another share is
// delivered twice. All times are arguments (ns on one monotonic clock); the owner asks
// nextEventNs() and calls advance() when that time has come.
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
  enum class Mode { Unlimited, Rate, Trace };

  Slot& slot(uint64_t index) { return ring_[index % kRingSlots]; }
  const Slot& slot(uint64_t index) const { return ring_[index % kRingSlots]; }
  void depart(int64_t atNs);
  void serveRate(int64_t nowNs);
  void serveTrace(int64_t nowNs);
  void serveUnlimited(int64_t nowNs);

  std::unique_ptr<Slot[]> ring_;
  uint64_t deliverHead_ = 0, serveHead_ = 0, tail_ = 0;
  int64_t queueBytes_ = 0;
  double headRemaining_ = 0;   // bytes of the head packet not yet served
  int64_t servedUntilNs_ = 0;  // the bottleneck has been simulated up to here
  int64_t lastDeliverNs_ = 0;

  Mode mode_ = Mode::Unlimited;
  double rateBps_ = 0;
  std::shared_ptr<const Trace> trace_;
  int64_t traceStartNs_ = 0;
  int64_t nextOpportunity_ = 0;  // index of the first trace opportunity not yet used
  int64_t outageUntilNs_ = 0;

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
