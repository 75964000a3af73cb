#include "sim_link.h"

#include <algorithm>

#include "link_model/link_stage.h"

namespace sim {

int64_t Link::queueLimitBytes(uint64_t t_us) const {
  if (cfg_.queueInBytes) return cfg_.queueBytes > 0 ? cfg_.queueBytes : -1;
  if (cfg_.queueUs == 0 || cfg_.capacity.isUnlimited()) return -1;
  double rate = cfg_.capacity.drainRateAt(t_us);
  if (rate <= 0) return -1;
  return static_cast<int64_t>(rate * cfg_.queueUs * 1e-6 / 8.0);
}

Link::SendResult Link::send(Packet p, uint64_t t_us) {
  p.sendT_us = t_us;
  p.wireSize = p.size + cfg_.overhead;
  if (linkmodel::lostAtRandom(rng_, cfg_.loss, linkmodel::LossDraw::kWhileLossy))
    return kLostRandom;
  int64_t limit = queueLimitBytes(t_us);
  if (limit >= 0 && queuedBytes_ + p.wireSize > limit) return kDroppedQueueFull;
  queue_.push_back({p, p.wireSize});
  queuedBytes_ += p.wireSize;
  if (queue_.size() == 1) startHead(t_us);
  return kQueued;
}

// Called when a packet becomes the head of the queue at t.
void Link::startHead(uint64_t t_us) {
  if (queue_.empty()) {
    headFinish_us_ = kNever;
    return;
  }
  const Capacity& cap = cfg_.capacity;
  if (cap.isTrace()) {
    nextOpportunity_ = std::max(nextOpportunity_, cap.firstOpportunityAtOrAfter(t_us));
  } else {
    const Packet& h = queue_.front().p;
    headFinish_us_ = cap.finishTime(std::max({t_us, lastDepart_us_, h.sendT_us}), h.wireSize);
  }
}

void Link::depart(Queued& q, uint64_t t_us) {
  Packet p = q.p;
  p.departT_us = t_us;
  lastDepart_us_ = t_us;
  queuedBytes_ -= p.wireSize;
  deliveredWireBytes_ += p.wireSize;
  size_t bin = t_us / kBin_us;
  if (departedPerBin_.size() <= bin) departedPerBin_.resize(bin + 1, 0);
  departedPerBin_[bin] += p.wireSize;
  // A threshold of 0 turns marking off.
  const int64_t ceThreshold =
      cfg_.ceThreshold_us > 0 ? static_cast<int64_t>(cfg_.ceThreshold_us) : -1;
  if (p.ect && linkmodel::marksCe(static_cast<int64_t>(t_us - p.sendT_us), ceThreshold))
    p.ce = true;
  p.arriveT_us = propagation_.arrival(t_us, cfg_.delay_us, cfg_.jitter_us, rng_);
  pipe_.push_back(p);
}

uint64_t Link::nextEventTime() const {
  uint64_t t = pipe_.empty() ? kNever : pipe_.front().arriveT_us;
  if (!queue_.empty()) {
    if (cfg_.capacity.isTrace()) {
      t = std::min(t, std::max(cfg_.capacity.opportunityTimeUs(nextOpportunity_),
                               queue_.front().p.sendT_us));
    } else {
      t = std::min(t, headFinish_us_);
    }
  }
  return t;
}

void Link::advance(uint64_t t_us, std::vector<Packet>& arrived) {
  const Capacity& cap = cfg_.capacity;
  if (cap.isTrace()) {
    while (!queue_.empty()) {
      uint64_t ot = cap.opportunityTimeUs(nextOpportunity_);
      if (ot > t_us) break;
      // A packet sent after the opportunity cannot take it.
      linkmodel::carryOpportunity(
          [&] { return !queue_.empty() && queue_.front().p.sendT_us <= ot; },
          [&]() -> int64_t& { return queue_.front().remaining; },
          [&] {
            depart(queue_.front(), ot);
            queue_.pop_front();
          });
      ++nextOpportunity_;
      if (!queue_.empty() && queue_.front().p.sendT_us > ot) {
        nextOpportunity_ =
            std::max(nextOpportunity_, cap.firstOpportunityAtOrAfter(queue_.front().p.sendT_us));
      }
    }
  } else {
    while (!queue_.empty() && headFinish_us_ <= t_us) {
      uint64_t dt = headFinish_us_;
      depart(queue_.front(), dt);
      queue_.pop_front();
      startHead(dt);
    }
  }
  while (!pipe_.empty() && pipe_.front().arriveT_us <= t_us) {
    arrived.push_back(pipe_.front());
    pipe_.pop_front();
  }
}

}  // namespace sim
