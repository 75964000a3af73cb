#include "sim_link.h"

#include <algorithm>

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
  if (cfg_.loss > 0 && rng_.uniform() < cfg_.loss) return kLostRandom;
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
  if (p.ect && cfg_.ceThreshold_us > 0 && t_us - p.sendT_us > cfg_.ceThreshold_us) p.ce = true;
  uint64_t arrive = t_us + cfg_.delay_us;
  if (cfg_.jitter_us > 0) arrive += static_cast<uint64_t>(rng_.uniform() * cfg_.jitter_us);
  arrive = std::max(arrive, lastArrive_us_);  // jitter never reorders
  lastArrive_us_ = arrive;
  p.arriveT_us = arrive;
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
    // Each opportunity carries up to 1500 bytes: whole packets while they fit,
    // and a part of a larger remainder; what a packet-less opportunity offers
    // is lost.
    while (!queue_.empty()) {
      uint64_t ot = cap.opportunityTimeUs(nextOpportunity_);
      if (ot > t_us) break;
      int64_t budget = Capacity::kOpportunityBytes;
      while (!queue_.empty() && queue_.front().p.sendT_us <= ot && budget > 0) {
        Queued& h = queue_.front();
        if (h.remaining <= budget) {
          budget -= h.remaining;
          depart(h, ot);
          queue_.pop_front();
        } else {
          h.remaining -= budget;
          budget = 0;
        }
      }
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
