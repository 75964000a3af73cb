#include "BrensoRx.h"

#include "wire/feedback_packet.h"

namespace {

// A sequence number more than this far from the highest one is taken to lie
// on the other side of the 16-bit wrap.
constexpr uint32_t kSeqNrWrapWindow = 16384;

// The received rate is re-estimated when more than this has elapsed.
constexpr uint64_t kRateComputeInterval_us = 100000;

// Feedback may use this fraction of the received bit rate ...
constexpr double kFeedbackRateShare = 0.02;
// ... counted at this many bits per feedback packet ...
constexpr double kFeedbackPacketBits = 560.0;
// ... but no fewer and no more packets per second and stream than these.
constexpr float kMinFeedbackRate = 10.0f;
constexpr float kMaxFeedbackRate = 500.0f;

// Early report once a stream's highest sequence number advanced by more than this.
constexpr int kFlushAckSeqNrAdvance = 16;

// Arrival timestamps count in 1/kTimestampRate s.
constexpr uint64_t kTimestampDivisor_us = static_cast<uint64_t>(1000000.0f / kTimestampRate);

}  // namespace

BrensoRx::Stream::Stream(uint32_t ssrc_) : ssrc(ssrc_) {}

void BrensoRx::Stream::receive(uint64_t time, int size, uint16_t seqNr, bool isEcnCe) {
  nRtpSinceLastRtcp++;
  if (!firstReceived) {
    // The first packet is treated as one ahead of the highest, so it sets bit 0
    // (its predecessor counts as received although it never arrived).
    highestSeqNr = static_cast<uint16_t>(seqNr - 1);
    firstReceived = true;
  }

  uint32_t s = seqNr;
  uint32_t h = highestSeqNr;
  if (s < h && h - s > kSeqNrWrapWindow) s += 65536;
  if (h < seqNr && seqNr - h > kSeqNrWrapWindow) h += 65536;

  if (s >= h) {
    const uint32_t d = (s - h) & 0xFFFF;
    if (d >= 1 && d < static_cast<uint32_t>(kAckVectorBits)) {
      ackVector = (ackVector << d) | (uint64_t{1} << (d - 1));
    } else if (d >= static_cast<uint32_t>(kAckVectorBits)) {
      // Too far ahead: the previous highest falls outside the vector.
      ackVector = 0;
    }
    highestSeqNr = seqNr;
  } else {
    // Older than the highest; s < h guarantees 1 <= d < 65536.
    const uint32_t d = (h - s) & 0xFFFF;
    if (d <= static_cast<uint32_t>(kAckVectorBits) - 1) ackVector |= uint64_t{1} << (d - 1);
  }

  receiveTimestamp = static_cast<uint32_t>(time / kTimestampDivisor_us);
  if (isEcnCe) ecnCeMarkedBytes = static_cast<uint16_t>(ecnCeMarkedBytes + size);
}

bool BrensoRx::Stream::checkIfFlushAck() const {
  return static_cast<int>(highestSeqNr) - static_cast<int>(highestSeqNrTx) > kFlushAckSeqNrAdvance;
}

BrensoRx::BrensoRx(uint32_t ssrc_) : ssrc(ssrc_) {}

void BrensoRx::receive(uint64_t time, uint32_t ssrc_, int size, uint16_t seqNr, bool isEcnCe) {
  // Wraps like a 32-bit register instead of overflowing; only reachable with
  // gigabytes inside one 100 ms window.
  bytesReceived =
      static_cast<int32_t>(static_cast<uint32_t>(bytesReceived) + static_cast<uint32_t>(size));
  if (lastRateComputeT == 0) lastRateComputeT = time;
  if (time - lastRateComputeT > kRateComputeInterval_us) {
    const float dt = static_cast<float>(time - lastRateComputeT) * 1e-6f;
    lastRateComputeT = time;
    const int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(bytesReceived) * 8u);
    const float measuredRate = static_cast<float>(bits) / dt;
    const float decayed = 0.95f * averageReceivedRate;
    // Follows a rising rate at once, decays by 5 % per update when it falls.
    averageReceivedRate = decayed > measuredRate ? decayed : measuredRate;
    bytesReceived = 0;
    float fbRate = static_cast<float>(static_cast<double>(averageReceivedRate) *
                                      kFeedbackRateShare / kFeedbackPacketBits);
    if (fbRate < kMinFeedbackRate) fbRate = kMinFeedbackRate;
    if (fbRate > kMaxFeedbackRate) fbRate = kMaxFeedbackRate;
    // Each packet reports one stream, so the interval shrinks with their number.
    // The list is never empty here: the first call cannot update (its elapsed
    // time is 0) and appends the first record.
    fbRate *= static_cast<float>(streams.size());
    rtcpFbInterval = static_cast<uint64_t>(1000000.0f / fbRate);
  }

  for (Stream& st : streams) {
    if (st.isMatch(ssrc_)) {
      st.receive(time, size, seqNr, isEcnCe);
      return;
    }
  }
  streams.emplace_back(ssrc_);
  Stream& st = streams.back();
  st.ix = nextIx++;
  st.receive(time, size, seqNr, isEcnCe);
}

bool BrensoRx::isFeedback() const {
  for (const Stream& st : streams) {
    if (st.nRtpSinceLastRtcp > 0) return true;
  }
  return false;
}

bool BrensoRx::checkIfFlushAck() const {
  for (const Stream& st : streams) {
    if (st.checkIfFlushAck()) return true;
  }
  return false;
}

int BrensoRx::getIx(uint32_t ssrc_) const {
  for (const Stream& st : streams) {
    if (st.isMatch(ssrc_)) return st.ix;
  }
  return -1;
}

bool BrensoRx::getFeedback(uint64_t time, uint32_t& mediaSsrc, uint32_t& timestamp,
                           uint16_t& highestSeqNr, uint64_t& ackVector,
                           uint16_t& ecnCeMarkedBytes) {
  Stream* chosen = nullptr;
  for (Stream& st : streams) {
    if (st.nRtpSinceLastRtcp <= 0) continue;
    // Strictly smaller: on equal waits the stream seen first keeps its place.
    if (chosen == nullptr || st.lastFeedbackT < chosen->lastFeedbackT) chosen = &st;
  }
  if (chosen == nullptr) return false;

  mediaSsrc = chosen->ssrc;
  timestamp = chosen->receiveTimestamp;
  highestSeqNr = chosen->highestSeqNr;
  ackVector = chosen->ackVector;
  ecnCeMarkedBytes = chosen->ecnCeMarkedBytes;
  chosen->highestSeqNrTx = chosen->highestSeqNr;
  chosen->lastFeedbackT = time;
  chosen->nRtpSinceLastRtcp = 0;
  lastFeedbackT = time;
  return true;
}

bool BrensoRx::createFeedback(uint64_t time, unsigned char* buf, int& size) {
  if (!isFeedback()) return false;
  size = kFeedbackPacketSize;
  FeedbackReport report;
  report.senderSsrc = ssrc;
  if (!getFeedback(time, report.mediaSsrc, report.timestamp, report.highestSeqNr, report.ackVector,
                   report.ecnCeMarkedBytes)) {
    return false;
  }
  writeFeedbackPacket(report, buf);
  return true;
}
