// The transmit side of the sender as the fuzz targets drive it: runTransmitBurst's port over a
// controller and the RtpQueue of each of its streams. Every packet popped is shown to onSent
// (packet, size, sequence number, SSRC, time) and then reported to the controller as sent.
#pragma once

#include <cstdint>

#include "BrensoTx.h"
#include "RtpQueue.h"

template <class OnSent>
struct ControllerPort {
  BrensoTx* tx;
  OnSent onSent;
  unsigned char packet[kRtpQueueItemBytes] = {};

  float isOkToTransmit(uint64_t t, uint32_t& ssrc) { return tx->isOkToTransmit(t, ssrc); }
  int sizeOfQueue(uint32_t ssrc) {
    RtpQueueIface* q = tx->getStreamQueue(ssrc);
    return q == nullptr ? 0 : q->sizeOfQueue();
  }
  void popSendAndReport(uint64_t t, uint32_t ssrc) {
    // Every queue the targets register is an RtpQueue.
    RtpQueue* q = static_cast<RtpQueue*>(tx->getStreamQueue(ssrc));
    int size = 0;
    uint16_t seqNr = 0;
    if (q == nullptr || !q->pop(packet, size, seqNr)) return;
    onSent(packet, size, seqNr, ssrc, t);
    tx->addTransmitted(t, ssrc, size, seqNr);
  }
};

template <class OnSent>
ControllerPort<OnSent> makeControllerPort(BrensoTx* tx, OnSent onSent) {
  return ControllerPort<OnSent>{tx, onSent};
}
