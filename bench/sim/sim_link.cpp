/*
 * Carries packets through two stages: send() applies the entry losses and the drop-tail limit and
 * fills queue_; the bottleneck empties it by calling back through QueueView into depart(), which
 * moves the packet to pipe_ until advance() hands it over. queuedBytes_ has to equal the wire
 * sizes held in queue_, so both change together in send() and depart(). Times are in microseconds.
 */
#include "sim_link.h"

#include <algorithm>

#include "link_model/link_stage.h"

namespace sim {

int64_t Link::queueLimitBytes(uint64_t t_us) const {
  if (cfg_.queueInBytes) return cfg_.queueBytes > 0 ? cfg_.queueBytes : -1;
  if (cfg_.queueUs == 0) return -1;
  return bottleneck_.limitForTime(static_cast<int64_t>(cfg_.queueUs), static_cast<int64_t>(t_us),
                                  0);
}

double Link::lossAt(uint64_t t_us) const {
  double loss = cfg_.loss;
  for (const LinkConfig::LossStep& step : cfg_.lossSteps) {
    // The steps are in time order, so the first one still ahead ends the search. A step that
    // starts exactly at t already counts.
    if (step.start_us > t_us) break;
    loss = step.loss;
  }
  return loss;
}

Link::SendResult Link::send(Packet p, uint64_t t_us) {
  p.sendT_us = t_us;
  p.wireSize = p.size + cfg_.overhead;
  if (linkmodel::lostAtRandom(rng_, lossAt(t_us), linkmodel::LossDraw::kWhileLossy))
    return kLostRandom;
  if (burstLoss_.lost(rng_)) return kLostRandom;
  int64_t limit = queueLimitBytes(t_us);
  // A packet may fill the queue exactly to the limit: with 3000 bytes allowed and 1500 queued,
  // 1500 more fit and 1501 are dropped.
  if (limit >= 0 && queuedBytes_ + p.wireSize > limit) return kDroppedQueueFull;
  queue_.push_back(p);
  queuedBytes_ += p.wireSize;
  QueueView queue{this};
  bottleneck_.enqueued(static_cast<int64_t>(t_us), queue);
  return kQueued;
}

void Link::depart(uint64_t t_us) {
  Packet p = queue_.front();
  queue_.pop_front();
  p.departT_us = t_us;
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
  // The view only reads here.
  const QueueView queue{const_cast<Link*>(this)};
  const int64_t d = bottleneck_.nextDeparture(queue);
  if (d != linkmodel::Bottleneck::kNever) t = std::min(t, static_cast<uint64_t>(d));
  return t;
}

void Link::advance(uint64_t t_us, std::vector<Packet>& arrived) {
  QueueView queue{this};
  // The bottleneck's clock is signed, so a larger t is capped here instead of turning negative.
  bottleneck_.serve(static_cast<int64_t>(std::min<uint64_t>(t_us, INT64_MAX)), queue);
  while (!pipe_.empty() && pipe_.front().arriveT_us <= t_us) {
    arrived.push_back(pipe_.front());
    pipe_.pop_front();
  }
}

}  // namespace sim
