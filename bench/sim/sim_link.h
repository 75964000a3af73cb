// One direction of the path: random and bursty loss at the entry, a drop-tail bottleneck
// queue drained by a Capacity, optional CE marking of ECN-capable packets that
// waited longer than a threshold, then a propagation delay with optional
// jitter that never reorders packets.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "link_model/bottleneck.h"
#include "link_model/link_stage.h"
#include "sim_capacity.h"
#include "sim_record.h"
#include "sim_util.h"

namespace sim {

struct Packet {
  // kInband: the sender's log and SSRC list; kResendCopy: a media packet sent again (-resend)
  enum Kind : uint8_t { kMedia, kFeedback, kInband, kResendCopy };
  Kind kind = kMedia;
  int flow = 0;    // index of the sender/receiver pair
  int stream = 0;  // camera index within the flow (media)
  uint32_t ssrc = 0;
  uint16_t seqNr = 0;
  int size = 0;      // datagram payload bytes (RTP packet or feedback packet)
  int wireSize = 0;  // bytes on the link: size + per-packet overhead
  bool ect = false;
  bool ce = false;
  uint64_t id = 0;  // index into the run's packet log (media)
  uint64_t sendT_us = 0;
  uint64_t departT_us = 0;
  uint64_t arriveT_us = 0;
  uint8_t body[32] = {};  // feedback packets travel with their bytes
};

struct LinkConfig {
  Capacity capacity;
  uint64_t delay_us = 0;      // one-way propagation delay
  uint64_t jitter_us = 0;     // extra delay, uniform in [0, jitter], order kept
  bool queueInBytes = false;  // drop-tail limit in bytes or as a drain time
  int64_t queueBytes = 0;     // 0: no limit
  uint64_t queueUs = 0;       // 0: no limit
  double loss = 0;            // random loss probability at the entry
  // Later changes of the loss probability (a spell of loss), in time order; empty: loss holds
  // for the whole run.
  struct LossStep {
    uint64_t start_us;
    double loss;
  };
  std::vector<LossStep> lossSteps;
  // Loss in bursts beside the random loss: the long-run share lost and the mean burst length
  // in packets; 0: none.
  double burstLoss = 0;
  double burstLength = 3;
  uint64_t ceThreshold_us = 0;  // 0: no marking
  int overhead = 28;            // IPv4 + UDP header bytes per packet
  uint64_t seed = 1;
};

class Link {
 public:
  enum SendResult { kQueued, kDroppedQueueFull, kLostRandom };

  explicit Link(const LinkConfig& cfg)
      : cfg_(cfg),
        rng_(cfg.seed),
        bottleneck_(cfg.capacity),
        burstLoss_(cfg.burstLoss, cfg.burstLength) {}

  // The packet enters the link at t (its sendT_us is set here).
  SendResult send(Packet p, uint64_t t_us);
  // Earliest time at which advance() has something to do; kNever when idle.
  uint64_t nextEventTime() const;
  // Runs the link up to and including t; packets that reach the far end by t
  // are appended to `arrived` in arrival order.
  void advance(uint64_t t_us, std::vector<Packet>& arrived);

  int64_t queuedBytes() const { return queuedBytes_; }
  // Drop-tail limit in force at t, in bytes; < 0 when there is none.
  int64_t queueLimitBytes(uint64_t t_us) const;
  const LinkConfig& config() const { return cfg_; }
  // The random loss probability in force at t.
  double lossAt(uint64_t t_us) const;
  uint64_t deliveredWireBytes() const { return deliveredWireBytes_; }
  // Wire bytes that left the bottleneck per kBin_us interval.
  const std::vector<uint64_t>& departedPerBin() const { return departedPerBin_; }

 private:
  // The queue as the bottleneck sees it.
  struct QueueView {
    Link* l;
    bool empty() const { return l->queue_.empty(); }
    size_t count() const { return l->queue_.size(); }
    int64_t headBytes() const { return l->queue_.front().wireSize; }
    int64_t headSent() const { return static_cast<int64_t>(l->queue_.front().sendT_us); }
    void depart(int64_t t) { l->depart(static_cast<uint64_t>(t)); }
  };
  void depart(uint64_t t_us);

  LinkConfig cfg_;
  Rng rng_;
  linkmodel::Bottleneck bottleneck_;  // on the microsecond clock
  std::deque<Packet> queue_;
  std::deque<Packet> pipe_;  // departed, propagating; arrival times non-decreasing
  int64_t queuedBytes_ = 0;
  linkmodel::PropagationDelay propagation_;
  linkmodel::BurstLoss burstLoss_;
  uint64_t deliveredWireBytes_ = 0;
  std::vector<uint64_t> departedPerBin_;
};

}  // namespace sim
