/*
 * Serves the grants of a transmit burst: each fills the next batch slot with either a resend copy
 * or a packet popped through the frame gate. The caller takes lock() before the burst and unlock()
 * before send(), since popSendAndReport() expects both locks to be held.
 */
#include "sender/transmit_port.h"

#include "sender/gated_pop.h"

TransmitPort::TransmitPort(BrensoTx& tx, std::mutex& brensoLock, std::mutex& queueLock,
                           const SenderConfig& cfg, ReceiverUplink& uplink,
                           std::atomic<bool>* keyFrameWanted, CameraCounters* counters)
    : tx_(tx),
      cfg_(cfg),
      uplink_(uplink),
      keyFrameWanted_(keyFrameWanted),
      counters_(counters),
      brenso_(brensoLock, std::defer_lock),
      queues_(queueLock, std::defer_lock) {
  // Reads the uplink's socket now, so connect() has to come before this port is built.
  batch_.segmentRuns(uplink_);
  if (cfg.levers.resend) resender_.reset(new PacketResender(cfg.levers));
}

void TransmitPort::lock() {
  brenso_.lock();
  queues_.lock();
}

void TransmitPort::unlock() {
  queues_.unlock();
  brenso_.unlock();
}

int TransmitPort::sizeOfQueue(uint32_t ssrc) {
  RtpQueue* queue = queueOf(ssrc);
  return queue != nullptr ? queue->sizeOfQueue() : 0;
}

void TransmitPort::popSendAndReport(uint64_t time_us, uint32_t ssrc) {
  RtpQueue* queue = queueOf(ssrc);
  const int camera = cameraOf(ssrc);
  if (queue == nullptr || camera < 0) return;
  // slot() needs a free row, so a full batch is sent first, with the locks released meanwhile.
  if (batch_.full()) {
    unlock();
    send();
    lock();
  }
  // -resend: a copy takes this grant's place ahead of new media.
  const int copy =
      resender_ ? resender_->nextCopy(tx_, time_us, batch_.slot(), kRtpQueueItemBytes).size : 0;
  if (copy > 0) return batch_.take(copy);
  const GatedPop pop = popThroughFrameGate(*queue, gate_[camera], cfg_.levers, tx_, ssrc, time_us,
                                           uplink_.overhead(), batch_.slot());
  if (pop.askKeyFrame) keyFrameWanted_[camera] = true;
  if (pop.framesDropped > 0) counters_[camera].framesDropped += pop.framesDropped;
  // Must precede take(), which moves slot() on to the next row, and any further pop, since keep()
  // reads the queue slot just left.
  if (pop.popped && resender_) resender_->keep(ssrc, *queue, batch_.slot(), pop.size, pop.seqNr);
  if (pop.popped) batch_.take(pop.size);
}

int TransmitPort::cameraOf(uint32_t ssrc) const {
  for (int i = 0; i < cfg_.nSources; i++)
    if (cfg_.in_ssrc[i] == ssrc) return i;
  return -1;
}
