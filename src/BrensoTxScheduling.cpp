// Frame intake, the choice of the stream to serve, the window test and pacing.
#include <climits>
#include <cstdint>

#include "BrensoTx.h"

namespace {

// A stream with nothing queued collects at most this many mss of credit.
constexpr int kCreditCapMss = 10;

int maxInt(int a, int b) {
  return a > b ? a : b;
}

// Adds without leaving the signed 32-bit range.
int saturatingAdd(int a, int64_t b) {
  int64_t sum = static_cast<int64_t>(a) + b;
  if (sum > INT_MAX) return INT_MAX;
  if (sum < INT_MIN) return INT_MIN;
  return static_cast<int>(sum);
}

void clearTransmitted(BrensoTx::Stream* stream) {
  for (int n = 0; n < kMaxTxPackets; n++) stream->txPackets[n].isUsed = false;
}

}  // namespace

void BrensoTx::newMediaFrame(uint64_t time_us, uint32_t ssrc, int bytesRtp) {
  if (!isInitialized) initialize(time_us);
  Stream* stream = getStream(ssrc);
  if (stream == nullptr) return;
  stream->updateTargetBitrate(time_us);
  // Queue-clear window: for two round trips after the mark the stream's media is dropped, so
  // that the path drains and the base delay can be measured afresh. While the mark lies ahead
  // the difference wraps to a huge value and the window is shut.
  if (time_us - rtpQueueClearT_us < 2 * sRtt_us) {
    stream->rtpQueue->clear();
    return;
  }
  stream->bytesRtp += bytesRtp;
  mss = maxInt(mss, stream->rtpQueue->sizeOfNextRtp());
  if (!openWindow) cwndMin = 2 * mss;
  cwnd = maxInt(cwnd, cwndMin);
}

float BrensoTx::isOkToTransmit(uint64_t time_us, uint32_t& ssrc) {
  if (!isInitialized) initialize(time_us);

  updateRates(time_us);

  Stream* stream = getPrioritizedStream(time_us);
  if (stream == nullptr) return -1.0f;
  ssrc = stream->ssrc;

  bytesInFlightMaxCur = maxInt(bytesInFlightMaxCur, bytesInFlight);
  if (static_cast<float>(time_us - lastBytesInFlightHistT_us) > kBytesInFlightHistInterval_us) {
    stepBytesInFlightHistory(time_us);
  }

  const int size = stream->rtpQueue->sizeOfNextRtp();
  if (size == -1) return -1.0f;

  // Below the delay target one extra mss of overshoot is allowed.
  const int64_t wanted = static_cast<int64_t>(bytesInFlight) + size + wireOverhead;
  bool refused = queueDelay < queueDelayTarget ? wanted > static_cast<int64_t>(cwnd) + mss
                                               : wanted > static_cast<int64_t>(cwnd);

  float delay = 0.0f;
  if (nextTransmitT_us > time_us) {
    delay = static_cast<float>(nextTransmitT_us - time_us) * 0.000001f;
  }

  if (lastTransmitT_us < time_us && time_us - lastTransmitT_us > kIdleResetTime_us) {
    clearTransmitted(stream);
    bytesInFlight = 0;
    refused = false;
    delay = 0.0f;
  }
  return refused ? -1.0f : delay;
}

uint64_t BrensoTx::rateUpdateInterval_us() const {
  return rateAcked < kSlowRateAckedThreshold ? kSlowRateUpdateInterval_us : kRateUpdateInterval_us;
}

void BrensoTx::updateRates(uint64_t time_us) {
  if (time_us - lastRateUpdateT_us > rateUpdateInterval_us()) {
    rateTransmitted = 0.0f;
    rateAcked = 0.0f;
    for (int n = 0; n < nStreams; n++) {
      Stream* s = streams[n];
      s->updateRate(time_us);
      rateTransmitted += s->rateTransmitted;
      // Smoothed once per stream, each time with the sum so far.
      rateTransmittedAvg = static_cast<float>(0.9 * static_cast<double>(rateTransmittedAvg) +
                                              0.1 * static_cast<double>(rateTransmitted));
      rateAcked += s->rateAcked;
      if (n == 0) statistics->add(s->rateTransmitted, s->rateLost, sRtt, queueDelay);
    }
    lastRateUpdateT_us = time_us;
    adjustPriorities(time_us);
    sumMaxRate = 0.0f;
    for (int n = 0; n < nStreams; n++) sumMaxRate += streams[n]->getMaxRate();
  }
}

void BrensoTx::stepBytesInFlightHistory(uint64_t time_us) {
  bytesInFlightAvg =
      bytesInFlightSamples > 0 ? static_cast<int>(bytesInFlightSum / bytesInFlightSamples) : 0;
  bytesInFlightHistLo[bytesInFlightHistPtr] = bytesInFlightAvg;
  bytesInFlightHistHi[bytesInFlightHistPtr] = bytesInFlightMaxCur;
  bytesInFlightHistPtr = (bytesInFlightHistPtr + 1) % bytesInFlightHistSize;
  lastBytesInFlightHistT_us = time_us;
  bytesInFlightSum = 0;
  bytesInFlightSamples = 0;
  bytesInFlightMaxCur = 0;
  maxBytesInFlightLo = 0;
  maxBytesInFlightHi = 0;
  for (int n = 0; n < bytesInFlightHistSize; n++) {
    maxBytesInFlightLo = maxInt(maxBytesInFlightLo, bytesInFlightHistLo[n]);
    maxBytesInFlightHi = maxInt(maxBytesInFlightHi, bytesInFlightHistHi[n]);
  }
  // The largest packet size is learnt afresh every second.
  mss = kInitMss;
  if (!openWindow) cwndMin = kMinCwndMss * mss;
  cwnd = maxInt(cwnd, cwndMin);
}

float BrensoTx::addTransmitted(uint64_t time_us, uint32_t ssrc, int size, uint16_t seqNr) {
  if (!isInitialized) initialize(time_us);
  Stream* stream = getStream(ssrc);
  if (stream == nullptr) return paceInterval;
  if (stream->lossSweepStart < 0) {
    // Before the stream's first report hiSeqAck stands just below the oldest packet sent, so
    // that report's walk starts where the stream started: cameras start their sequence
    // numbers anywhere, and a walk from 1 would pass over packets still in flight and have
    // the next report declare them lost.
    const uint16_t behindStart = static_cast<uint16_t>(stream->hiSeqAck + 1 - seqNr);
    if (!stream->hasTransmitted || (behindStart > 0 && behindStart < kMaxTxPackets)) {
      stream->hiSeqAck = static_cast<uint16_t>(seqNr - 1);
    }
  }
  stream->hasTransmitted = true;
  Transmitted& r = stream->txPackets[seqNr % kMaxTxPackets];
  if (r.isUsed) {
    // The ring holds kMaxTxPackets outstanding packets: feedback has been missing for long,
    // so the flight is forgotten and the stream starts again from the bottom.
    clearTransmitted(stream);
    bytesInFlight = 0;
    cwnd = cwndMin;
    stream->targetBitrate = stream->minBitrate;
  }
  r.timestamp = static_cast<uint32_t>(time_us / 1000);
  r.timeTx_us = time_us;
  r.size = size;
  r.seqNr = seqNr;
  r.isUsed = true;
  r.isAcked = false;
  r.isReleased = false;

  bytesInFlight += size;
  bytesInFlightLog = maxInt(bytesInFlightLog, bytesInFlight);
  stream->bytesTransmitted += size;
  lastTransmitT_us = time_us;

  addCredit(time_us, stream, size);
  subtractCredit(time_us, stream, size);

  mss = maxInt(mss, size);
  if (!openWindow) cwndMin = 2 * mss;
  cwnd = maxInt(cwnd, cwndMin);

  nextTransmitT_us = time_us + paceInterval_us;
  return paceInterval;
}

BrensoTx::Stream* BrensoTx::getPrioritizedStream(uint64_t) {
  if (nStreams == 1) return streams[0];

  // A stream that has saved credit for its next packet sends, the richest first; on equal
  // credit the later registered one.
  Stream* best = nullptr;
  int highestCredit = 1;
  for (int n = 0; n < nStreams; n++) {
    Stream* s = streams[n];
    if (s->rtpQueue->sizeOfQueue() == 0) continue;
    if (s->credit >= maxInt(highestCredit, s->rtpQueue->sizeOfNextRtp())) {
      best = s;
      highestCredit = s->credit;
    }
  }
  if (best != nullptr) return best;

  // Nobody can afford its packet: the highest priority with data sends anyway; on equal
  // priority the earlier registered one.
  float highestPriority = 0.0f;
  for (int n = 0; n < nStreams; n++) {
    Stream* s = streams[n];
    if (s->rtpQueue->sizeOfQueue() > 0 && s->targetPriority > highestPriority) {
      best = s;
      highestPriority = s->targetPriority;
    }
  }
  return best;
}

void BrensoTx::addCredit(uint64_t, Stream* served, int bytes) {
  if (nStreams == 1) return;
  // Every byte the served stream sends earns each other stream bytes in the ratio of the
  // priorities. The cap uses the mss before this packet was folded in.
  const int cap = kCreditCapMss * mss;
  for (int n = 0; n < nStreams; n++) {
    Stream* s = streams[n];
    if (s == served) continue;
    const int gain =
        saturateToInt(static_cast<float>(bytes) * s->targetPriority * served->targetPriorityInv);
    s->credit = saturatingAdd(s->credit, gain);
    if (s->rtpQueue->sizeOfQueue() > 0) continue;
    // An idle stream cannot hoard credit; what it would have got beyond the cap shows that it
    // does not use its share.
    if (s->credit > cap) {
      s->creditLost = saturatingAdd(s->creditLost, static_cast<int64_t>(s->credit) - cap);
      s->credit = cap;
    }
  }
}

void BrensoTx::subtractCredit(uint64_t, Stream* served, int bytes) {
  if (nStreams == 1) return;
  served->credit = maxInt(0, served->credit - bytes);
}
