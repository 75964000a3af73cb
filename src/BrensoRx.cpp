#include "BrensoRx.h"

#include <cstddef>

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
    renumberRun = 0;
  } else {
    // Older than the highest; s < h guarantees 1 <= d < 65536.
    const uint32_t d = (h - s) & 0xFFFF;
    if (d <= static_cast<uint32_t>(kAckVectorBits) - 1) ackVector |= uint64_t{1} << (d - 1);
    if (d >= kRenumberDistance) {
      followRenumbering(seqNr);
    } else {
      renumberRun = 0;
    }
  }

  receiveTimestamp = static_cast<uint32_t>(time / kTimestampDivisor_us);
  if (isEcnCe) ecnCeMarkedBytes = static_cast<uint16_t>(ecnCeMarkedBytes + size);
}

void BrensoRx::Stream::followRenumbering(uint16_t seqNr) {
  // A late packet stands alone; consecutive numbers that all lie far behind the highest are a
  // camera that restarted its numbering (after a reboot, or after its packets did not reach
  // the sender for a while). Until the highest follows them the reports would acknowledge
  // nothing of the stream for up to 65536 packets.
  renumberRun = renumberRun > 0 && seqNr == renumberNext ? renumberRun + 1 : 1;
  renumberNext = static_cast<uint16_t>(seqNr + 1);
  if (renumberRun < kRenumberRun) return;
  highestSeqNr = seqNr;
  // The rest of the run is what arrived just below the new highest.
  ackVector = (uint64_t{1} << (kRenumberRun - 1)) - 1;
  renumberRun = 0;
}

bool BrensoRx::Stream::checkIfFlushAck() const {
  return static_cast<int>(highestSeqNr) - static_cast<int>(highestSeqNrTx) > kFlushAckSeqNrAdvance;
}

BrensoRx::BrensoRx(uint32_t ssrc_) : ssrc(ssrc_) {
  // Listed records, unlisted ones (more after the list changed) and the new one.
  streams.reserve(2 * kMaxListedStreams + kMaxUnlistedStreams + 1);
}

void BrensoRx::setSenderSsrcs(const uint32_t* ssrcs, int n) {
  nListed = n < 0 ? 0 : (n > kMaxListedStreams ? kMaxListedStreams : n);
  for (int i = 0; i < nListed; i++) listedSsrcs[i] = ssrcs[i];
}

bool BrensoRx::isListed(uint32_t ssrc_) const {
  for (int i = 0; i < nListed; i++) {
    if (listedSsrcs[i] == ssrc_) return true;
  }
  return false;
}

void BrensoRx::dropExpired(uint64_t time, uint32_t seenNow) {
  for (size_t i = 0; i < streams.size();) {
    const Stream& st = streams[i];
    // A time before the record's (the clock went back) drops nothing.
    if (st.ssrc != seenNow && !isListed(st.ssrc) && time > st.lastReceiveT &&
        time - st.lastReceiveT > kUnlistedStreamExpiry_us) {
      streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      i++;
    }
  }
}

void BrensoRx::dropOldestUnlisted() {
  int unlisted = 0;
  size_t oldest = streams.size();
  for (size_t i = 0; i < streams.size(); i++) {
    if (isListed(streams[i].ssrc)) continue;
    unlisted++;
    if (oldest == streams.size() || streams[i].lastReceiveT < streams[oldest].lastReceiveT) {
      oldest = i;
    }
  }
  if (unlisted >= kMaxUnlistedStreams) {
    streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(oldest));
  }
}

void BrensoRx::receive(uint64_t time, uint32_t ssrc_, int size, uint16_t seqNr, bool isEcnCe) {
  // Wraps like a 32-bit register instead of overflowing; only reachable with
  // gigabytes inside one 100 ms window.
  bytesReceived =
      static_cast<int32_t>(static_cast<uint32_t>(bytesReceived) + static_cast<uint32_t>(size));
  if (lastRateComputeT == 0) lastRateComputeT = time;
  if (time - lastRateComputeT > kRateComputeInterval_us) {
    // Strays leave the count once they are gone, so a flood's effect on the
    // interval ends with the flood.
    dropExpired(time, ssrc_);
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
    // With no record left (all expired) it is that of one stream.
    fbRate *= static_cast<float>(streams.empty() ? 1 : streams.size());
    rtcpFbInterval = static_cast<uint64_t>(1000000.0f / fbRate);
  }

  for (Stream& st : streams) {
    if (st.isMatch(ssrc_)) {
      st.receive(time, size, seqNr, isEcnCe);
      st.lastReceiveT = time;
      return;
    }
  }
  if (!isListed(ssrc_)) dropOldestUnlisted();
  streams.emplace_back(ssrc_);
  Stream& st = streams.back();
  st.ix = nextIx;
  // Indices are not reused; after 2^31 SSRCs (a flood of weeks) they start at 0 again.
  nextIx = nextIx == INT32_MAX ? 0 : nextIx + 1;
  st.receive(time, size, seqNr, isEcnCe);
  st.lastReceiveT = time;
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
  // The sender's own streams first: strays must not take their share of the
  // feedback, however many there are.
  Stream* chosen = nullptr;
  for (int listed = 1; listed >= 0 && chosen == nullptr; listed--) {
    for (Stream& st : streams) {
      if (st.nRtpSinceLastRtcp <= 0 || isListed(st.ssrc) != (listed == 1)) continue;
      // Strictly smaller: on equal waits the stream seen first keeps its place.
      if (chosen == nullptr || st.lastFeedbackT < chosen->lastFeedbackT) chosen = &st;
    }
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
