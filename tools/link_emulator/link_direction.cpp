/*
 * Carries packets through one ring with three counters that only grow: enqueue() fills the slot at
 * tail_, the bottleneck calls back into depart() to move serveHead_, and popDelivered() moves
 * deliverHead_. apply() and enqueue() first call advance(), so that departures already due are
 * settled under the old settings and free their queue space. CE marking, delivery time,
 * duplication and swapping are all decided at departure.
 */
#include "link_direction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ipv4.h"

namespace linkemu {

namespace {
// 8192 slots of 1600 bytes make 13107200, a limit that cannot refuse a packet while the ring still
// has a free slot.
constexpr int64_t kNoQueueLimitBytes = static_cast<int64_t>(kRingSlots) * kMaxPacketBytes;
}  // namespace

// Loss, jitter, reordering and duplication draw from separate generators derived from one seed, so
// switching one of them on does not shift the pattern of another.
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
  QueueView queue{this};
  switch (s.key) {
    case SettingKey::Rate:
      bottleneck_.setRate(nowNs, s.rateBps, queue);
      break;
    case SettingKey::Trace:
      bottleneck_.setTrace(nowNs, s.trace);
      break;
    case SettingKey::Queue:
      queueLimitBytes_ = s.bytes;
      // A positive time limit takes precedence in queueLimitBytes(), so a limit in bytes has to
      // clear it.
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
      bottleneck_.addOutage(nowNs, s.ns);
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
  // Converted on each call, so the limit follows the capacity: 100 ms are 12500 bytes at 1 Mbit/s
  // and 25000 at 2 Mbit/s. A negative result falls back to the ring-sized limit.
  const int64_t bytes = bottleneck_.limitForTime(queueLimitNs_, 0, kMinQueueLimitBytes);
  return bytes < 0 ? kNoQueueLimitBytes : bytes;
}

double LinkDirection::capacityNowBps(int64_t nowNs) const {
  return bottleneck_.capacityNowBps(nowNs);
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
  const bool lost = linkmodel::lostAtRandom(lossRng_, loss_, linkmodel::LossDraw::kEveryPacket);
  // Random loss is decided first, so a lost packet does not count as a queue drop even when the
  // queue is full.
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
  // The tests above guarantee a free slot and a length of 1 to 1600, without which this copy would
  // overwrite a packet in flight or run past its slot.
  Slot& s = slot(tail_);
  std::memcpy(s.data, data, static_cast<size_t>(length));
  s.rec = rec;
  ++tail_;
  queueBytes_ += length;
  QueueView queue{this};
  // Told after tail_ has moved, so that the view includes the new packet. The caller gets the
  // local rec, which stays as it was on arrival even if this call already serves the packet.
  bottleneck_.enqueued(nowNs, queue);
  *record = rec;
  return Fate::Queued;
}

void LinkDirection::depart(int64_t atNs) {
  Slot& s = slot(serveHead_);
  s.rec.departNs = atNs;
  const int64_t waited = atNs - s.rec.enqueueNs;
  stats_.queueDelay.add(waited);
  if (linkmodel::marksCe(waited, ceThresholdNs_) && markCe(s.data, s.rec.bytes)) {
    s.rec.ce = true;
    ++stats_.ceMarked;
  }
  s.rec.deliverNs = propagation_.arrival(atNs, delayNs_, jitterNs_, jitterRng_);
  // Has to come before the swap below, after which s holds the other packet's record.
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
    // Both take the later time, so delivery times do not fall along the ring: packets due at 50
    // and 53 ms both leave at 53.
    before.rec.deliverNs = s.rec.deliverNs = std::max(before.rec.deliverNs, s.rec.deliverNs);
    // After the swap s holds the packet that departed first, which is the one now arriving late.
    s.rec.reordered = true;
    ++stats_.reordered;
    // This packet's own draw is dropped here, so the packet just moved back is not moved again by
    // the next departure.
    swapNext_ = false;
  } else {
    swapNext_ = reorder;
  }
  ++serveHead_;
}

void LinkDirection::advance(int64_t nowNs) {
  QueueView queue{this};
  bottleneck_.serve(nowNs, queue);
  stats_.capacityBytes = bottleneck_.capacityBytes();
}

// The pointer leads into the ring, so use the data before popDelivered() or another advance(): a
// departure can still swap the contents of this slot.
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
  // The first pop of a duplicate leaves deliverHead_ in place, so deliverable() offers the same
  // slot again. Both passes count, adding 2 to packetsDelivered.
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

// Looking at the head of the wire is enough, because the packets behind it are not due any
// earlier.
int64_t LinkDirection::nextEventNs() const {
  int64_t next = kNever;
  if (deliverHead_ != serveHead_) next = slot(deliverHead_).rec.deliverNs;
  // The view only reads here.
  const QueueView queue{const_cast<LinkDirection*>(this)};
  return std::min(next, bottleneck_.nextDeparture(queue));
}

int64_t LinkDirection::headWaitNs(int64_t nowNs) const {
  if (serveHead_ == tail_) return 0;
  return nowNs - slot(serveHead_).rec.enqueueNs;
}

}  // namespace linkemu
