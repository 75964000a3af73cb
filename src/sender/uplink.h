// The sender's flow to the receiver: every datagram to the receiver leaves here, sealed when a
// key file was given, and every datagram from it is checked and opened here.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "RtpQueue.h"
#include "common/datagram_batch.h"
#include "secure/flow_crypto.h"

class ReceiverUplink {
 public:
  // -keyfile: seals every datagram from here on and opens every one received; false with the
  // reason in message. startSecond is the wall clock at start, which orders this run's restarts
  // for the receiver. Called before any other thread uses the uplink.
  bool enableSealing(const char* keyFile, uint32_t startSecond, std::string& message);
  // The socket (bound, for the feedback) and the receiver's address. Called before any other
  // thread uses the uplink.
  void connect(int fd, const sockaddr_in& receiver);

  int fd() const { return fd_; }
  bool sealed() const { return crypto_.enabled(); }
  // Bytes a datagram grows by on the wire: 0 when plain.
  int overhead() const { return static_cast<int>(crypto_.overhead()); }

  // Adds one datagram for the receiver to batch: as it is, or sealed into room (roomBytes, at
  // least the datagram's length and the seal's overhead; in place when data is room +
  // secure::kSealHeadroomBytes). One that cannot be sealed is not sent; size < 0 adds nothing.
  // Safe from several threads, each with its own batch.
  template <int N>
  void add(SendBatch<N>& batch, const void* data, int size, uint8_t* room, size_t roomBytes) {
    if (size < 0) return;
    size_t wireBytes = 0;
    const uint8_t* wire = crypto_.seal(data, static_cast<size_t>(size), room, roomBytes, wireBytes);
    if (wire != nullptr) batch.add(wire, static_cast<int>(wireBytes));
  }
  // Sends what batch holds to the receiver.
  template <int N>
  void send(SendBatch<N>& batch) const {
    batch.send(fd_, &receiver_);
  }

  // The feedback that a datagram received from `from` carries (opened in place, size set to its
  // length), or nullptr when it is not from our receiver, does not open (counted) or is a
  // keep-alive. now_us: the receiving thread's clock. One thread receives.
  const uint8_t* openFeedback(const sockaddr_in& from, uint8_t* datagram, size_t& size,
                              uint64_t now_us);

 private:
  secure::FlowCrypto crypto_;  // plain unless enableSealing succeeded
  int fd_ = -1;
  sockaddr_in receiver_{};
};

// The packets of one transmit burst: each is popped into a slot with room around it, so that it
// can be sealed in place, and they leave together with one send once the controller locks are
// released (sealing costs about a microsecond and a half per packet).
class BurstBatch {
 public:
  static constexpr int kPackets = 64;  // a longer burst sends in pieces

  bool full() const { return taken_ == kPackets; }
  // Room (kRtpQueueItemBytes) for the next packet.
  unsigned char* slot() { return packets_[taken_] + secure::kSealHeadroomBytes; }
  // The packet in slot() is to go, size bytes long.
  void take(int size) { sizes_[taken_++] = size; }
  // Packets of one size that follow each other (most of a frame's) go through the network stack
  // as one segmented message, where the kernel can.
  void segmentRuns(const ReceiverUplink& uplink) { (void)batch_.segmentRuns(uplink.fd()); }
  // Seals (with -keyfile) and sends what was taken.
  void send(ReceiverUplink& uplink);

 private:
  unsigned char packets_[kPackets][kRtpQueueItemBytes + secure::kSealRoomBytes];
  int sizes_[kPackets] = {};
  int taken_ = 0;  // packets taken, not yet sent
  SendBatch<kPackets> batch_;
};
