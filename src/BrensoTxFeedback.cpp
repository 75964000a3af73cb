// Feedback processing: acknowledgements, bytes in flight, round-trip time, loss detection and
// loss/ECN-CE events, and the throttled window update.
#include <algorithm>
#include <cstdint>

#include "BrensoTx.h"

namespace {

// A report whose highest sequence number lies this far ahead modulo 2^16 is really 1 to 535
// numbers behind one already processed: it arrived out of order and is ignored.
constexpr int kStaleReportLimit = 65000;
// Two sequence numbers further apart than this are taken to lie on either side of a wrap.
constexpr int kSeqCompareWrapLimit = 20000;
// Reports closer together than this only accumulate; the window is updated at most this often.
constexpr uint64_t kCwndUpdateInterval_us = 10000;
// A round-trip sample longer than this is no round trip of a live link: the packet's record is
// from before a clock step or a long outage. One such sample would hold the smoothed round trip
// (and with it the queue-clear window and the event spacing) far off for minutes.
constexpr uint64_t kMaxRttSample_us = 10000000;

// End of a ring walk that starts at the unwrapped index a (1 .. 65536): the slot of seqNr,
// raised by whole turns of the ring until it is not below a. The walk a .. end visits between
// 1 and kMaxTxPackets records.
int walkEnd(int a, uint16_t seqNr) {
  int end = seqNr % kMaxTxPackets;
  if (end < a) end += (a - end + kMaxTxPackets - 1) / kMaxTxPackets * kMaxTxPackets;
  return end;
}

// Whether seqNr is one of the `swept` numbers from the unwrapped index `start` on.
bool isInSweep(uint16_t seqNr, int start, int swept) {
  return static_cast<uint16_t>(seqNr - static_cast<uint16_t>(start)) < swept;
}

}  // namespace

void BrensoTx::incomingFeedback(uint64_t time, uint32_t ssrc, uint32_t timestamp,
                                uint16_t highestSeqNr, uint64_t ackVector,
                                uint16_t ecnCeMarkedBytes) {
  if (!isInitialized) initialize(time);
  Stream* stream = getStream(ssrc);
  if (stream == nullptr) return;

  const int d = static_cast<uint16_t>(highestSeqNr - stream->hiSeqAck);
  if (d > kStaleReportLimit && stream->hiSeqAck != 0 && stream->timeTxAck_us != 0) return;

  // Sample the flight before this report for the per-second average.
  bytesInFlightSum += bytesInFlight;
  bytesInFlightSamples += 1;

  markAcked(time, stream->txPackets, highestSeqNr, ackVector, timestamp, stream);
  detectLoss(time, stream->txPackets, highestSeqNr, stream);

  // Any change of the 16-bit CE counter, in either direction, is an ECN-CE signal; events are
  // spaced by the smoothed round-trip time.
  if (ecnCeMarkedBytes != stream->lastEcnCeMarkedBytes && time - lastLossEventT_us > sRtt_us) {
    ecnCeEvent = true;
    lastLossEventT_us = time;
  }

  if (isL4s) {
    ceBytesAcc += static_cast<uint16_t>(ecnCeMarkedBytes - stream->lastEcnCeMarkedBytes);
    ackedBytesAcc += bytesNewlyAcked;
    if (time - lastL4sAlphaUpdateT_us > sRtt_us) {
      lastL4sAlphaUpdateT_us = time;
      if (ackedBytesAcc > 0) {
        const float fraction = static_cast<float>(ceBytesAcc) / static_cast<float>(ackedBytesAcc);
        l4sAlpha = kL4sG * fraction + (1.0f - kL4sG) * l4sAlpha;
        ceBytesAcc = 0;
        ackedBytesAcc = 0;
      }
    }
  }
  stream->lastEcnCeMarkedBytes = ecnCeMarkedBytes;

  // Pending events reach every stream's rate control, at every report until the window update
  // consumes them. A loss outranks an ECN-CE event.
  if (lossEvent || ecnCeEvent) {
    lastLossEventT_us = time;
    for (int n = 0; n < nStreams; n++) {
      if (lossEvent) {
        streams[n]->lossEvent = true;
      } else {
        streams[n]->ecnCeEvent = true;
      }
    }
  }

  if (lastCwndUpdateT_us == 0) lastCwndUpdateT_us = time;
  if (time - lastCwndUpdateT_us > kCwndUpdateInterval_us) {
    updateCwnd(time);
    lastCwndUpdateT_us = time;
  }
}

void BrensoTx::markAcked(uint64_t time, Transmitted* txPackets, uint16_t highestSeqNr,
                         uint64_t ackVector, uint32_t timestamp, Stream* stream) {
  const int a = stream->hiSeqAck + 1;
  const int end = walkEnd(a, highestSeqNr);
  for (int n = a; n <= end; n++) {
    Transmitted& r = txPackets[n % kMaxTxPackets];
    if (!r.isUsed) continue;
    // Bit k of the vector stands for highestSeqNr - 1 - k.
    const uint16_t k = static_cast<uint16_t>(static_cast<uint16_t>(highestSeqNr - r.seqNr) - 1);
    if (k < kAckVectorBits && ((ackVector >> k) & 1) != 0) r.isAcked = true;
    if (r.seqNr != highestSeqNr) continue;

    // The newest packet of the report carries the delay and round-trip samples.
    r.isAcked = true;
    ackedOwd = timestamp - r.timestamp;  // includes the unknown offset between the clocks
    // estimateOwd first folds ackedOwd into the base, so the difference is never negative.
    const uint32_t owd = estimateOwd(time);
    queueDelay = queueDelayAboveBase(owd, getBaseOwd());
    // A packet sent after the report's time (the clock went back) or very long before it gives
    // no round-trip sample.
    if (r.timeTx_us <= time && time - r.timeTx_us <= kMaxRttSample_us) {
      const uint64_t rtt = time - r.timeTx_us;
      sRttSh_us = (7 * sRttSh_us + rtt) / 8;
      if (time - lastSRttUpdateT_us > sRttSh_us) {
        sRtt_us = (7 * sRtt_us + sRttSh_us) / 8;
        lastSRttUpdateT_us = time;
        sRtt = static_cast<float>(sRtt_us) * 1e-6f;
      }
    }
    stream->timeTxAck_us = r.timeTx_us;
  }
}

namespace {

void declareLost(BrensoTx* tx, uint64_t time, BrensoTx::Transmitted& r, BrensoTx::Stream* stream) {
  // One loss event per smoothed round trip; a lossBeta of 1 or more switches them off, and so
  // does a loss that the random-loss lever takes for the radio's, not the queue's.
  const bool radio = tx->levers.randomLoss &&
                     tx->randomLoss.onLoss(time, *tx, SteadyTargetFloor::targetBeforeLowering(*tx));
  if (time - tx->lastLossEventT_us > tx->sRtt_us && tx->lossBeta < 1.0f && !radio) {
    tx->lossEvent = true;
  }
  stream->bytesLost += r.size;
  if (tx->levers.resend) tx->lostPackets.note(stream->ssrc, r.seqNr);
  r.isUsed = false;
  stream->lossDetected = true;
}

}  // namespace

void BrensoTx::detectLoss(uint64_t time, Transmitted* txPackets, uint16_t highestSeqNr,
                          Stream* stream) {
  const int a = stream->hiSeqAck + 1;
  stream->hiSeqAck = highestSeqNr;

  // Late losses: what the previous report's walk covered and left open (neither acknowledged
  // nor declared lost) is lost now. The sweep runs in unwrapped indices from the previous start
  // up to this start; when the sequence numbers wrapped in between, this start lies a whole
  // sequence space (65536) further on. Slots repeat every kMaxTxPackets indices and a visit
  // leaves no record of the walk's numbers open, so one turn of the ring does the whole sweep.
  // A walk longer than the ring (the camera's numbers jumped: it restarted, or its packets did
  // not reach us for a while) also passed slots that already held packets past that report's
  // highest number; those were still on their way and stay open.
  if (stream->lossSweepStart >= 0) {
    int b = a;
    if (stream->lossSweepStart > a) b += 65536;
    int last = b - 1;
    if (last - stream->lossSweepStart >= kMaxTxPackets) {
      last = stream->lossSweepStart + kMaxTxPackets - 1;
    }
    const int swept = b - stream->lossSweepStart;
    for (int n = stream->lossSweepStart; n <= last; n++) {
      Transmitted& r = txPackets[n % kMaxTxPackets];
      if (r.isUsed &&
          (swept <= kMaxTxPackets || isInSweep(r.seqNr, stream->lossSweepStart, swept))) {
        declareLost(this, time, r, stream);
      }
    }
  }
  stream->lossSweepStart = a;

  const int end = walkEnd(a, highestSeqNr);
  for (int n = a; n <= end; n++) {
    Transmitted& r = txPackets[n % kMaxTxPackets];
    if (!r.isUsed) continue;
    int x = r.seqNr;
    int y = highestSeqNr;
    if (x < y && y - x > kSeqCompareWrapLimit) {
      x += 65536;
    } else if (x > y && x - y > kSeqCompareWrapLimit) {
      y += 65536;
    }
    // Every packet the highest reported number has passed leaves the flight once, whether
    // the vector acknowledged it or not; losses are not subtracted again.
    if (x <= y && !r.isReleased) {
      bytesNewlyAcked += r.size;
      bytesInFlight -= r.size;
      if (bytesInFlight < 0) bytesInFlight = 0;
      stream->bytesAcked += r.size;
      r.isReleased = true;
    }
    // Unacknowledged and sent more than the reordering allowance before the newest
    // acknowledged packet: lost.
    if (r.timeTx_us + kReorderTime_us < stream->timeTxAck_us && !r.isAcked) {
      declareLost(this, time, r, stream);
    } else if (r.isAcked) {
      r.isUsed = false;
    }
  }
}
