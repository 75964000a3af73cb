// The sender program's transmit burst port (what runTransmitStep asks, see transmit_burst.h):
// the controller and the cameras' queues under their locks, and the packets popped on their way
// to the receiver. The controller locks are held for the whole burst; the packets popped wait
// in the batch and leave together with one send once the locks are released (a burst longer
// than the batch sends the full batch in between, without the locks). Each packet is reported to
// the controller as it is taken, with the burst's time. Used by the transmit thread alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "BrensoTx.h"
#include "RtpQueue.h"
#include "sender/camera_counters.h"
#include "sender/frame_gate.h"
#include "sender/options.h"
#include "sender/resend.h"
#include "sender/uplink.h"

class TransmitPort {
 public:
  // brensoLock guards tx, queueLock the queues' contents (taken in this order); cfg's cameras
  // are the streams of tx, keyFrameWanted[i] is set when camera i is to be asked for a key
  // frame and counters[i] counts the frames the gate dropped for it. All of them outlive the
  // port.
  TransmitPort(BrensoTx& tx, std::mutex& brensoLock, std::mutex& queueLock, const SenderConfig& cfg,
               ReceiverUplink& uplink, std::atomic<bool>* keyFrameWanted, CameraCounters* counters);

  void lock();
  void unlock();
  // Sends what the burst took, sealed with -keyfile; outside the locks.
  void send() { batch_.send(uplink_); }

  float isOkToTransmit(uint64_t time_us, uint32_t& ssrc) {
    return tx_.isOkToTransmit(time_us, ssrc);
  }
  int sizeOfQueue(uint32_t ssrc);
  void popSendAndReport(uint64_t time_us, uint32_t ssrc);
  // -resend: the copies sent; null without the lever.
  const PacketResender* resender() const { return resender_.get(); }

 private:
  // Every queue registered is an RtpQueue of this program, so the controller's interface
  // pointer can be turned back into one for pop.
  RtpQueue* queueOf(uint32_t ssrc) { return static_cast<RtpQueue*>(tx_.getStreamQueue(ssrc)); }
  int cameraOf(uint32_t ssrc) const;

  BrensoTx& tx_;
  const SenderConfig& cfg_;
  ReceiverUplink& uplink_;
  std::atomic<bool>* keyFrameWanted_;
  CameraCounters* counters_;
  FrameGateState gate_[kMaxSources];  // -framedeadline only
  std::unique_lock<std::mutex> brenso_;
  std::unique_lock<std::mutex> queues_;
  BurstBatch batch_;
  std::unique_ptr<PacketResender> resender_;  // -resend only
};
