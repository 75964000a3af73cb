#pragma once
// Receiver-side feedback generator: tracks every media stream of the flow from
// the sender, estimates the received bit rate, decides how often feedback is
// due and writes the 32-byte feedback packet that the sender's controller reads.
//
// Not thread-safe: the receiver program serialises every call with one mutex.
// Times are unsigned 64-bit microseconds of the receiver's clock.
//
// Anyone on the path can send datagrams with the sender's address, so the
// state is bounded: the streams in the sender's current SSRC list always keep
// their records and are served first; records of other SSRCs are limited in
// number and dropped once they have not been seen for a while. In normal
// operation every stream is listed and nothing of this shows.

#include <cstdint>
#include <vector>

// Shared constants: kAckVectorBits (the width of the acknowledgement vector on
// both sides), kFeedbackPacketSize and kTimestampRate (ticks per second of the
// arrival timestamps).
#include "BrensoTx.h"

// The sender's SSRC list has at most this many entries (one per camera).
constexpr int kMaxListedStreams = 6;
// Records of SSRCs outside the sender's list: at most this many; the one seen
// longest ago makes room for a new one ...
constexpr int kMaxUnlistedStreams = 6;
// ... and each is dropped once it has not been seen for this long.
constexpr uint64_t kUnlistedStreamExpiry_us = 2000000;
// This many consecutive packets, each at least kRenumberDistance behind a stream's
// highest sequence number, show that its numbering restarted; the run fits the
// vector, so it is acknowledged. Nearer restarts are left to the highest catching up:
// the sender takes a highest fewer than 536 behind its own for a stale report.
constexpr int kRenumberRun = 16;
constexpr uint32_t kRenumberDistance = 1024;

class BrensoRx {
 public:
  // Reception state of one media stream (one SSRC).
  class Stream {
   public:
    explicit Stream(uint32_t ssrc);

    // Per-packet update: highest sequence number, acknowledgement vector,
    // arrival timestamp and CE byte count.
    void receive(uint64_t time, int size, uint16_t seqNr, bool isEcnCe);

    // True once the highest sequence number has advanced by more than 16 since
    // the last report of this stream. The difference is taken between the two
    // 16-bit values as plain signed integers, so across a wrap it is negative
    // and no early report is asked for.
    bool checkIfFlushAck() const;

    bool isMatch(uint32_t ssrc_) const { return ssrc == ssrc_; }

    // A packet at least kRenumberDistance older than the highest: once kRenumberRun of
    // them have come in a row, each the successor of the one before, the stream's numbering
    // restarted there and the highest follows it.
    void followRenumbering(uint16_t seqNr);

    uint32_t ssrc;
    uint16_t highestSeqNr = 0;
    // highestSeqNr as the last feedback for this stream reported it.
    uint16_t highestSeqNrTx = 0;
    // Arrival time of the latest packet, in 1/1000 s, modulo 2^32.
    uint32_t receiveTimestamp = 0;
    // Bit i set: sequence number highestSeqNr - 1 - i (mod 2^16) arrived.
    uint64_t ackVector = 0;
    // Running sum, modulo 2^16, of the sizes of CE-marked packets; never reset.
    uint16_t ecnCeMarkedBytes = 0;
    uint64_t lastFeedbackT = 0;
    // Packets received since the last feedback that reported this stream.
    int32_t nRtpSinceLastRtcp = 0;
    bool firstReceived = false;
    // Position in order of first arrival; assigned by BrensoRx::receive.
    int32_t ix = 0;
    // Arrival time of the latest packet, for dropping records of SSRCs that
    // are no longer seen.
    uint64_t lastReceiveT = 0;
    // Length of the current run of consecutive packets far behind the highest
    // (see followRenumbering) and the number that would continue it.
    int renumberRun = 0;
    uint16_t renumberNext = 0;
  };

  explicit BrensoRx(uint32_t ssrc);

  // Hands over one media packet: size is the whole datagram in bytes.
  void receive(uint64_t time, uint32_t ssrc, int size, uint16_t seqNr, bool isEcnCe);

  // The sender's current SSRC list (the first kMaxListedStreams of n are
  // kept). Listed streams never lose their records and are reported before
  // any other stream with news.
  void setSenderSsrcs(const uint32_t* ssrcs, int n);
  bool isListed(uint32_t ssrc) const;

  // Some stream has packets that no feedback has reported yet.
  bool isFeedback() const;
  // Some stream asks for an early report (see Stream::checkIfFlushAck).
  bool checkIfFlushAck() const;
  uint64_t getRtcpFbInterval() const { return rtcpFbInterval; }
  uint64_t getLastFeedbackT() const { return lastFeedbackT; }
  // Index of the stream in order of first arrival, or -1 for an unseen SSRC.
  int getIx(uint32_t ssrc) const;

  // Chooses the stream with news that has waited longest (ties go to the stream
  // seen first), a listed stream before any other, gives out its report fields
  // and marks it reported at `time`. Returns false and changes nothing when no
  // stream has news.
  bool getFeedback(uint64_t time, uint32_t& mediaSsrc, uint32_t& timestamp, uint16_t& highestSeqNr,
                   uint64_t& ackVector, uint16_t& ecnCeMarkedBytes);

  // Writes one feedback packet of kFeedbackPacketSize bytes into buf (which must
  // hold at least that many) and sets size to it. Returns false, with buf and
  // size untouched, when no stream has unreported packets.
  bool createFeedback(uint64_t time, unsigned char* buf, int& size);

  // Time at which the last feedback packet (for any stream) was built.
  uint64_t lastFeedbackT = 0;
  // Bytes over all streams since the last received-rate update.
  int32_t bytesReceived = 0;
  // Time of the last received-rate update; 0 = none yet.
  uint64_t lastRateComputeT = 0;
  // Peak-holding estimate of the whole flow's received rate, bit/s.
  float averageReceivedRate = 100000.0f;
  // Current feedback interval, microseconds.
  uint64_t rtcpFbInterval = 20000;
  // The receiver's own SSRC, written into every feedback packet.
  uint32_t ssrc;
  int32_t nextIx = 0;
  // One record per SSRC seen, in order of first arrival, bounded as described
  // above; its capacity is reserved at construction, so it never reallocates.
  std::vector<Stream> streams;
  uint32_t listedSsrcs[kMaxListedStreams] = {};
  int nListed = 0;

 private:
  // Drops the records of unlisted SSRCs not seen for kUnlistedStreamExpiry_us,
  // except that of seenNow, whose packet is being received.
  void dropExpired(uint64_t time, uint32_t seenNow);
  // Makes room for one more unlisted record.
  void dropOldestUnlisted();
};
