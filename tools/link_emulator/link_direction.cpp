#include "link_direction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ipv4.h"

namespace linkemu {

namespace {
constexpr double kNsPerS = 1e9;
constexpr int64_t kNoQueueLimitBytes = static_cast<int64_t>(kRingSlots) * kMaxPacketBytes;
}  // namespace

LinkDirection::LinkDirection(uint64_t seed)
    : ring_(new Slot[kRingSlots]),
      queueLimitBytes_(kNoQueueLimitBytes),
      lossRng_(seed),
      jitterRng_(seed ^ 0x5bd1e9955bd1e995ULL),
      reorderRng_(seed ^ 0x2545f4914f6cdd1dULL),
      duplicateRng_(seed ^ 0x9fb21c651e98df25ULL) {}

void LinkDirection::apply(int64_t nowNs, const Setting& s) {
  // Everything up to now ran under the old parameters.
  advance(nowNs);
  switch (s.key) {
    case SettingKey::Rate:
      if (s.rateBps < 0) {
        mode_ = Mode::Unlimited;
        serveUnlimited(nowNs);
      } else {
        mode_ = Mode::Rate;
        rateBps_ = s.rateBps;
      }
      break;
    case SettingKey::Trace:
      mode_ = Mode::Trace;
      trace_ = s.trace;
      traceStartNs_ = nowNs;
      nextOpportunity_ = 0;
      break;
    case SettingKey::Queue:
      queueLimitBytes_ = s.bytes;
      queueLimitNs_ = s.bytes > 0 ? 0 : s.ns;
      break;
    case SettingKey::Delay:
      delayNs_ = std::max<int64_t>(0, s.ns);
      break;
    case SettingKey::Jitter:
      jitterNs_ = std::max<int64_t>(0, s.ns);
      break;
    case SettingKey::Loss:
      loss_ = s.fraction;
      break;
    case SettingKey::Ce:
      ceThresholdNs_ = s.ns;
      break;
    case SettingKey::Outage:
      outageUntilNs_ = std::max(outageUntilNs_, nowNs + std::max<int64_t>(0, s.ns));
      break;
    case SettingKey::Reorder:
      reorder_ = s.fraction;
      break;
    case SettingKey::Duplicate:
      duplicate_ = s.fraction;
      break;
  }
}

int64_t LinkDirection::queueLimitBytes() const {
  if (queueLimitNs_ <= 0) return queueLimitBytes_;
  // A limit given as time holds that long at the link's nominal rate: the rate step in force
  // (an outage keeps the limit of its step, so the buffer does not shrink to nothing) or, for
  // a trace, its mean rate.
  double rate;
  if (mode_ == Mode::Rate) {
    rate = rateBps_;
  } else if (mode_ == Mode::Trace) {
    rate = trace_->meanRateBps();
  } else {
    return kNoQueueLimitBytes;
  }
  double bytes = rate / 8.0 * static_cast<double>(queueLimitNs_) / kNsPerS;
  if (!(bytes < 9e18)) bytes = 9e18;  // a huge rate times a long time passes any integer
  return std::max(kMinQueueLimitBytes, static_cast<int64_t>(bytes));
}

double LinkDirection::capacityNowBps(int64_t nowNs) const {
  if (nowNs < outageUntilNs_) return 0;
  if (mode_ == Mode::Unlimited) return -1;
  return mode_ == Mode::Rate ? rateBps_ : trace_->meanRateBps();
}

Fate LinkDirection::enqueue(int64_t nowNs, const uint8_t* data, int length, PacketRecord* record) {
  advance(nowNs);
  PacketRecord rec;
  rec.enqueueNs = nowNs;
  rec.bytes = length;
  rec.ecn = ecnOf(data, length);
  rec.protocol = protocolOf(data, length);
  ++stats_.packetsIn;
  stats_.bytesIn += length;
  // Draw for every packet so the loss pattern depends on the seed and the packet count alone.
  const bool lost = lossRng_.uniform() < loss_;
  if (lost) {
    rec.fate = Fate::DroppedLoss;
    ++stats_.droppedLoss;
  } else if (length <= 0 || length > kMaxPacketBytes ||
             tail_ - deliverHead_ >= static_cast<uint64_t>(kRingSlots) ||
             queueBytes_ + length > queueLimitBytes()) {
    rec.fate = Fate::DroppedQueue;
    ++stats_.droppedQueue;
  } else {
    rec.fate = Fate::Queued;
  }
  if (rec.fate != Fate::Queued) {
    *record = rec;
    return rec.fate;
  }
  Slot& s = slot(tail_);
  std::memcpy(s.data, data, static_cast<size_t>(length));
  s.rec = rec;
  if (serveHead_ == tail_) headRemaining_ = length;
  ++tail_;
  queueBytes_ += length;
  if (mode_ == Mode::Unlimited) serveUnlimited(nowNs);
  *record = rec;
  return Fate::Queued;
}

void LinkDirection::depart(int64_t atNs) {
  Slot& s = slot(serveHead_);
  s.rec.departNs = atNs;
  const int64_t waited = atNs - s.rec.enqueueNs;
  stats_.queueDelay.add(waited);
  if (ceThresholdNs_ >= 0 && waited > ceThresholdNs_ && markCe(s.data, s.rec.bytes)) {
    s.rec.ce = true;
    ++stats_.ceMarked;
  }
  int64_t extra = 0;
  if (jitterNs_ > 0)
    extra = static_cast<int64_t>(jitterRng_.uniform() * static_cast<double>(jitterNs_));
  // Jitter never lets a packet overtake the one before it.
  s.rec.deliverNs = std::max(atNs + delayNs_ + extra, lastDeliverNs_);
  lastDeliverNs_ = s.rec.deliverNs;
  queueBytes_ -= s.rec.bytes;
  // Drawn for every packet, like the loss, so that each pattern depends on the seed alone.
  const bool reorder = reorderRng_.uniform() < reorder_;
  s.rec.duplicated = duplicateRng_.uniform() < duplicate_;
  if (s.rec.duplicated) ++stats_.duplicated;
  // The packet before, if it still waits on the wire (and has not had the first of two
  // deliveries), changes places with this one and leaves with it: this one arrives first.
  if (swapNext_ && serveHead_ > deliverHead_ &&
      !(serveHead_ - 1 == deliverHead_ && deliveredOnce_)) {
    Slot& before = slot(serveHead_ - 1);
    std::swap(before.data, s.data);
    std::swap(before.rec, s.rec);
    before.rec.deliverNs = s.rec.deliverNs = std::max(before.rec.deliverNs, s.rec.deliverNs);
    s.rec.reordered = true;
    ++stats_.reordered;
    swapNext_ = false;
  } else {
    swapNext_ = reorder;
  }
  ++serveHead_;
  headRemaining_ = serveHead_ != tail_ ? slot(serveHead_).rec.bytes : 0;
}

void LinkDirection::advance(int64_t nowNs) {
  if (nowNs <= servedUntilNs_) return;
  if (mode_ == Mode::Rate) {
    serveRate(nowNs);
  } else if (mode_ == Mode::Trace) {
    serveTrace(nowNs);
  } else {
    serveUnlimited(nowNs);
  }
  servedUntilNs_ = nowNs;
}

void LinkDirection::serveUnlimited(int64_t nowNs) {
  // Without a bottleneck a packet leaves as it comes, or the moment an outage ends.
  if (nowNs < outageUntilNs_) return;
  while (serveHead_ != tail_) depart(std::max(outageUntilNs_, slot(serveHead_).rec.enqueueNs));
}

void LinkDirection::serveRate(int64_t nowNs) {
  int64_t t = std::max(servedUntilNs_, outageUntilNs_);
  if (t >= nowNs) return;
  stats_.capacityBytes += rateBps_ / 8.0 * static_cast<double>(nowNs - t) / kNsPerS;
  while (serveHead_ != tail_ && t < nowNs) {
    const int64_t needNs =
        static_cast<int64_t>(std::ceil(headRemaining_ * 8.0 * kNsPerS / rateBps_));
    if (t + needNs <= nowNs) {
      t += needNs;
      depart(t);
    } else {
      headRemaining_ -= rateBps_ / 8.0 * static_cast<double>(nowNs - t) / kNsPerS;
      if (headRemaining_ < 0) headRemaining_ = 0;
      t = nowNs;
    }
  }
}

void LinkDirection::serveTrace(int64_t nowNs) {
  for (;;) {
    const int64_t at = traceStartNs_ + trace_->opportunityTimeNs(nextOpportunity_);
    if (at > nowNs) break;
    ++nextOpportunity_;
    if (at < outageUntilNs_) continue;
    stats_.capacityBytes += kTraceOpportunityBytes;
    // One opportunity carries up to 1500 bytes, of one packet or several; a packet larger than
    // what is left continues at the next opportunity. Credit unused by an empty queue is lost.
    double credit = kTraceOpportunityBytes;
    while (serveHead_ != tail_ && credit > 0) {
      const double take = std::min(credit, headRemaining_);
      credit -= take;
      headRemaining_ -= take;
      if (headRemaining_ <= 0) depart(at);
    }
  }
}

const uint8_t* LinkDirection::deliverable(int64_t nowNs, int* length, PacketRecord* record) const {
  if (deliverHead_ == serveHead_) return nullptr;
  const Slot& s = slot(deliverHead_);
  if (s.rec.deliverNs > nowNs) return nullptr;
  *length = s.rec.bytes;
  *record = s.rec;
  record->fate = Fate::Delivered;
  return s.data;
}

void LinkDirection::popDelivered() {
  if (deliverHead_ == serveHead_) return;
  const Slot& s = slot(deliverHead_);
  if (s.rec.duplicated && !deliveredOnce_) {
    deliveredOnce_ = true;  // the same packet is deliverable once more
    ++stats_.packetsDelivered;
    stats_.bytesDelivered += s.rec.bytes;
    return;
  }
  deliveredOnce_ = false;
  ++stats_.packetsDelivered;
  stats_.bytesDelivered += s.rec.bytes;
  ++deliverHead_;
}

int64_t LinkDirection::nextEventNs() const {
  int64_t next = kNever;
  if (deliverHead_ != serveHead_) next = slot(deliverHead_).rec.deliverNs;
  if (serveHead_ != tail_) {
    int64_t served = kNever;
    if (mode_ == Mode::Rate) {
      const int64_t from = std::max(servedUntilNs_, outageUntilNs_);
      served = from + static_cast<int64_t>(std::ceil(headRemaining_ * 8.0 * kNsPerS / rateBps_));
    } else if (mode_ == Mode::Trace) {
      served =
          std::max(traceStartNs_ + trace_->opportunityTimeNs(nextOpportunity_), outageUntilNs_);
    } else {
      served = outageUntilNs_;  // an unlimited link holds packets only during an outage
    }
    next = std::min(next, served);
  }
  return next;
}

int64_t LinkDirection::headWaitNs(int64_t nowNs) const {
  if (serveHead_ == tail_) return 0;
  return nowNs - slot(serveHead_).rec.enqueueNs;
}

}  // namespace linkemu
