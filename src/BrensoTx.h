// The sender's congestion and rate controller, and the tuning constants shared with the
// receiver side.
//
// BrensoTx is a window-based, delay-driven controller: a congestion window in bytes limits the
// bytes in flight; the window grows while the measured queue delay stays below a target and
// shrinks when it exceeds it or when packets are lost or CE-marked; transmissions are paced,
// and every stream gets a target bit rate for its media coder.
//
// The controller owns no thread and no timer and never reads a clock: every call that depends
// on time takes it as an argument (unsigned 64-bit microseconds; the sender passes time since
// its start). Its periodic work runs inside the calls. It has no locks: the caller serialises
// every call (and the queue operations made on its behalf).
//
// Elapsed-time tests subtract a stored mark from the current time as unsigned 64-bit numbers,
// so a mark in the future reads as a very long time ago (the queue-clear mark relies on it).
// Timestamps exchanged with the receiver are unsigned 32-bit, in 1/kTimestampRate s.
// Bit rates are float bit/s, byte counts and the window signed 32-bit, delays float seconds
// unless the name ends in _us. All state is kept in public fields so tests and logs see it.
//
// The sender's levers (SenderLevers, fixed at construction) change the controller's decisions
// beyond its own design. Each lever with state or logic of its own is an object in a file of its
// own (BrensoTxResume.h, BrensoTxRandomLoss.h, BrensoTxSteadyFloor.h, BrensoTxStartLimit.h,
// BrensoTxWindowFloor.h), called from one line guarded by the lever, so that with every lever off
// the controller runs exactly its own design.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BrensoTxConstants.h"
#include "BrensoTxLostList.h"
#include "BrensoTxRandomLoss.h"
#include "BrensoTxResume.h"
#include "BrensoTxStartLimit.h"
#include "BrensoTxSteadyFloor.h"
#include "BrensoTxWindowFloor.h"
#include "RtpQueue.h"
#include "sender/levers.h"
#include "wire/feedback_packet.h"

// One-way delays are unsigned 32-bit timestamp differences carrying an unknown clock offset, so
// two of them may lie either side of the 2^32 wrap. They are compared by their signed 32-bit
// difference, which is right as long as they lie within 2^31 ms (24 days) of each other.
inline int32_t owdDifference(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b);
}
// Queue delay in seconds of the one-way delay owd above the base delay; never negative.
inline float queueDelayAboveBase(uint32_t owd, uint32_t base) {
  const int32_t d = owdDifference(owd, base);
  return d > 0 ? static_cast<float>(d) / kTimestampRate : 0.0f;
}

// Float to integer conversion that stays defined whatever the value: results beyond the
// signed 32-bit range saturate, not-a-number gives 0. Byte counts and the window are computed
// from products of measured values and settings; one absurd sample must not make them
// undefined.
inline int saturateToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

class BrensoTx {
 public:
  // Summary statistics of stream 0, fed at every periodic rate update.
  class Statistics {
   public:
    Statistics();

    // One sample: transmitted rate (bit/s), lost rate (bit/s), smoothed RTT (s), queue
    // delay (s). Single precision throughout.
    void add(float rateTx, float rateLost, float rtt, float queueDelay);
    // Writes the summary line (zero-terminated, no end of line) for time in seconds since
    // the sender's start. The line is cut to fit bufferSize bytes.
    void getSummary(float time, char* buffer, size_t bufferSize);
    template <size_t N>
    void getSummary(float time, char (&buffer)[N]) {
      getSummary(time, buffer, N);
    }

    float lossRateHist[kLossRateHistSize];  // loss rates in percent, one per block of 10
    // Sum of the lost-rate samples of the current block; at the end of a block it keeps the
    // block's mean as the start of the next block's sum.
    float rateLostAcc;
    int rateLostN;  // samples in the current block, 0..9
    int lossRateHistPtr;
    float avgRateTx;  // 0: averaging has not started
    float avgRtt;
    float avgQueueDelay;
    float sumRateTx;
    float sumRateLost;
  };

  // One transmitted RTP packet, kept until feedback resolves it.
  struct Transmitted {
    uint64_t timeTx_us;  // send time
    uint32_t timestamp;  // send time in 1/kTimestampRate s, truncated to 32 bits
    int size;            // bytes
    uint16_t seqNr;
    bool isUsed;      // still outstanding
    bool isAcked;     // feedback reported it received
    bool isReleased;  // already taken out of the bytes in flight
  };

  // Everything the controller knows about one media stream (one SSRC).
  class Stream {
   public:
    Stream(BrensoTx* parent, RtpQueueIface* rtpQueue, uint32_t ssrc, float priority,
           float minBitrate, float startBitrate, float maxBitrate, float rampUpSpeed,
           float maxRtpQueueDelay, float txQueueSizeFactor, float queueDelayGuard,
           float lossEventRateScale, float ecnCeEventRateScale);
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool isMatch(uint32_t ssrc) const { return this->ssrc == ssrc; }

    // Turns the byte counters into rates (called by the periodic rate update).
    void updateRate(uint64_t time_us);
    // The larger of the transmitted and the acknowledged rate.
    float getMaxRate();
    // Adjusts the target bit rate; runs at every media packet of the stream.
    void updateTargetBitrate(uint64_t time_us);
    // Samples the inflection point.
    void updateTargetBitrateI(float rate);
    // The scaled target, or -1 once after losses or a queue discard.
    float getTargetBitrate();
    // rate brought into [minBitrate, maxBitrate]; with minBitrate > maxBitrate, maxBitrate.
    float clampToLimits(float rate) const;
    // Returns rtpQueueDiscarded and clears it.
    bool isRtpQueueDiscard();

    BrensoTx* parent;
    RtpQueueIface* rtpQueue;  // not owned
    uint32_t ssrc;
    float rampUpSpeed;
    float maxRtpQueueDelay;
    float txQueueSizeFactor;
    float queueDelayGuard;
    float lossEventRateScale;
    float ecnCeEventRateScale;
    int credit = 0;      // transmission credit, bytes
    int creditLost = 0;  // credit cut off by the cap while nothing was queued; saturates
    float targetPriority;
    float targetPriorityInv;
    int bytesTransmitted = 0;
    int bytesAcked = 0;
    int bytesLost = 0;
    float rateTransmitted = 0.0f;
    float rateAcked = 0.0f;
    float rateLost = 0.0f;
    uint16_t hiSeqAck = 0;
    float minBitrate;
    float maxBitrate;
    float targetBitrate;
    float targetBitrateI = 1.0f;
    bool wasRampUp = false;
    bool lossEvent = false;
    bool ecnCeEvent = false;
    float rtpQueueBitsAvg = 0.0f;
    uint64_t lastBitrateAdjustT_us = 0;
    uint64_t lastRateUpdateT_us = 0;
    uint64_t lastTargetBitrateIUpdateT_us = 0;
    uint64_t timeTxAck_us = 0;  // send time of the highest acknowledged packet; 0 = none
    int bytesRtp = 0;
    float rateRtp = 0.0f;
    float rateRtpHist[kRateUpDateSize] = {};
    float rateAckedHist[kRateUpDateSize] = {};
    float rateLostHist[kRateUpDateSize] = {};
    float rateTransmittedHist[kRateUpDateSize] = {};
    int rateUpdateHistPtr = 0;
    float targetBitrateHist[kTargetBitrateHistSize] = {};
    int targetBitrateHistPtr = 0;
    float targetRateScale = 1.0f;
    bool isActive = false;
    uint64_t lastFrameT_us = 0;
    uint64_t firstFrameT_us = 0;
    bool rtpQueueDiscarded = false;
    uint64_t lastRtpQueueDiscardT_us = 0;
    bool repairSignalled = false;
    bool lossDetected = false;
    // Unwrapped sequence index at which the previous loss-detection window began; -1 before
    // the first feedback.
    int lossSweepStart = -1;
    // Set by the stream's first transmission; until the first report, transmissions keep
    // hiSeqAck just below the oldest packet sent (see addTransmitted).
    bool hasTransmitted = false;
    uint16_t lastEcnCeMarkedBytes = 0;
    // The packet with sequence number n lives at index n mod kMaxTxPackets.
    Transmitted txPackets[kMaxTxPackets];

   private:
    // Steps of updateTargetBitrate.
    // Samples the inflection point at most once per 2 s.
    void sampleInflectionPoint(uint64_t time_us, float maxRate);
    void cutTargetAtCongestionEvent(uint64_t time_us, float maxRate);
    void discardRtpQueue(uint64_t time_us);
    void rampUpInFastStart(uint64_t time_us, float rampSpeed, float scale, float maxRate);
    // Moves the target toward the measured throughput less the delay and queue guards.
    void followThroughput(uint64_t time_us, float rampSpeed, float scale, float maxRate,
                          int rtpQueueBits);
  };

  // Parameters 1..6 default to the shared standard values; the others to a 200-byte start
  // window, no blending, 5 s of window validation, classic ECN, a closed-loop window and every
  // lever off.
  // bytesInFlightHistSize is kept within 1..kBytesInFlightHistSizeMax (the history rings
  // have that many slots).
  explicit BrensoTx(float lossBeta = kLossBeta, float ecnCeBeta = kEcnCeBeta,
                    float queueDelayTargetMin = kQueueDelayTargetMin, bool enableSbd = kEnableSbd,
                    float gainUp = kGainUp, float gainDown = kGainDown, int cwnd = 0,
                    float blendFactor = 0.0f, int bytesInFlightHistSize = 5, bool isL4s = false,
                    bool openWindow = false, const SenderLevers& levers = SenderLevers());
  ~BrensoTx();
  BrensoTx(const BrensoTx&) = delete;
  BrensoTx& operator=(const BrensoTx&) = delete;

  // Starts the controller's clocks; run by the first newMediaFrame, isOkToTransmit,
  // addTransmitted or incomingFeedback.
  void initialize(uint64_t time);
  bool isInFastStart() { return inFastStart; }

  // ---- Stream registry ----

  // Registers a stream in the next free slot. Returns false (and registers nothing) when
  // kMaxStreams streams are already registered. Duplicate SSRCs are accepted; lookups reach
  // the earliest one.
  bool registerNewStream(RtpQueueIface* rtpQueue, uint32_t ssrc, float priority, float minBitrate,
                         float startBitrate, float maxBitrate, float rampUpSpeed = kRampUpSpeed,
                         float maxRtpQueueDelay = kMaxRtpQueueDelay,
                         float txQueueSizeFactor = kTxQueueSizeFactor,
                         float queueDelayGuard = kQueueDelayGuard,
                         float lossEventRateScale = kLossEventRateScale,
                         float ecnCeEventRateScale = kEcnCeEventRateScale);
  // The first registered stream with this SSRC, or null.
  Stream* getStream(uint32_t ssrc);
  // The stream's queue, or null for an unknown SSRC.
  RtpQueueIface* getStreamQueue(uint32_t ssrc);
  // Overwrites the stream's bit-rate limits; the target follows at its next adjustment.
  // Unknown SSRC: nothing happens.
  void updateBitrateStream(uint32_t ssrc, float minBitrate, float maxBitrate);

  // ---- Frame intake, scheduling and pacing ----
  // Every per-stream call ignores an unknown SSRC (after the one-time initialisation).

  // The application has pushed a packet of bytesRtp bytes into the stream's queue.
  void newMediaFrame(uint64_t time_us, uint32_t ssrc, int bytesRtp);
  // -1: send nothing now. Otherwise the head packet of the queue of the stream written to
  // ssrc may be sent after the returned number of seconds (0: at once). ssrc is written
  // whenever a stream was chosen, also when the result is -1.
  float isOkToTransmit(uint64_t time_us, uint32_t& ssrc);
  // Bytes every packet gains between the queue and the wire (the sealed flow's nonce and tag),
  // which addTransmitted is given as part of each packet's size: the window test adds them to
  // the next packet's queued size so that it weighs the bytes the flight counts. 0 (the default)
  // for a plain flow; a negative value counts as 0.
  void setWireOverhead(int bytes) { wireOverhead = bytes > 0 ? bytes : 0; }
  // The application has sent a packet; returns the pacing interval in seconds.
  float addTransmitted(uint64_t time_us, uint32_t ssrc, int size, uint16_t seqNr);
  // After an isOkToTransmit at time_us that answered -1: the earliest later time at which
  // isOkToTransmit can answer otherwise or change any state, if meanwhile no packet is pushed
  // or sent and no feedback arrives. Asking again before then gives the same answer and changes
  // nothing, so a transmit loop may sleep until then or until such an event.
  // UINT64_MAX when only an event can change the answer. (A grant, on the other hand, changes
  // with every microsecond of pacing left.)
  uint64_t nextTransmitChangeTime_us(uint64_t time_us) const;
  // The stream to serve next, or null when no stream has a queued packet (with one stream,
  // always that stream).
  Stream* getPrioritizedStream(uint64_t time_us);
  // Credits every other stream for the bytes the served stream sent.
  void addCredit(uint64_t time_us, Stream* served, int bytes);
  // Spends the served stream's credit, never below 0.
  void subtractCredit(uint64_t time_us, Stream* served, int bytes);

  // ---- Feedback ----

  // One stream report: highest sequence number received, acknowledgement vector (bit k:
  // highestSeqNr - 1 - k arrived), receiver timestamp of the newest packet and the running
  // 16-bit count of CE-marked bytes.
  void incomingFeedback(uint64_t time, uint32_t ssrc, uint32_t timestamp, uint16_t highestSeqNr,
                        uint64_t ackVector, uint16_t ecnCeMarkedBytes);
  // Reads one received feedback datagram and hands its fields to the form above; anything
  // that is not a well-formed 32-byte report is dropped.
  void incomingFeedback(uint64_t time, const void* buffer, int size);
  void markAcked(uint64_t time, Transmitted* txPackets, uint16_t highestSeqNr, uint64_t ackVector,
                 uint32_t timestamp, Stream* stream);
  void detectLoss(uint64_t time, Transmitted* txPackets, uint16_t highestSeqNr, Stream* stream);

  // ---- Delay estimation ----

  // Folds ackedOwd into the base delay, closes base-delay intervals; returns ackedOwd.
  uint32_t estimateOwd(uint64_t time);
  uint32_t getBaseOwd();
  float getQueueDelayFraction();
  void computeQueueDelayTrend();
  float getQueueDelayTrend() { return queueDelayTrend; }
  void computeSbd();
  bool isCompetingFlows() { return queueDelayTarget > queueDelayTargetMin; }
  // Run by every window update: queue delay extremes, base-delay refresh, fraction average.
  void updateQueueDelayStatistics(uint64_t time);
  // Run by the window update's 50 ms block: minimum average, fraction samples, trend.
  void sampleQueueDelayHistories(uint64_t time);

  // ---- Congestion window ----

  void updateCwnd(uint64_t time);
  // More than kFeedbackGap_us since the previous window update (lastCwndUpdateT_us holds its
  // time until the update running now has finished).
  bool isFeedbackGap(uint64_t time) const {
    return lastCwndUpdateT_us != 0 && time - lastCwndUpdateT_us > kFeedbackGap_us;
  }

  // ---- Rate control and priorities ----

  // The stream's target bit rate (-1 once after losses or a queue discard); 0 for an
  // unknown SSRC.
  float getTargetBitrate(uint32_t ssrc);
  // Least time between two event-free target adjustments of a stream: kRateAdjustInterval_us
  // unless -rateinterval changes it.
  uint64_t rateAdjustInterval_us() const;
  void setTargetPriority(uint32_t ssrc, float priority);
  void adjustPriorities(uint64_t time_us);
  void determineActiveStreams(uint64_t time_us);

  // ---- Logs ----
  // time is in seconds since the sender's start (the queues' time base). Each line is
  // zero-terminated without end of line and cut to fit bufferSize bytes. getLog and
  // getShortLog restart queueDelayMax and bytesInFlightLog.

  void getLog(float time, char* buffer, size_t bufferSize);
  void getShortLog(float time, char* buffer, size_t bufferSize);
  void getStatistics(float time, char* buffer, size_t bufferSize);
  template <size_t N>
  void getLog(float time, char (&buffer)[N]) {
    getLog(time, buffer, N);
  }
  template <size_t N>
  void getShortLog(float time, char (&buffer)[N]) {
    getShortLog(time, buffer, N);
  }
  template <size_t N>
  void getStatistics(float time, char (&buffer)[N]) {
    getStatistics(time, buffer, N);
  }

  // ---- State ----

  float lossBeta;
  float ecnCeBeta;
  float queueDelayTargetMin;
  bool enableSbd;
  float gainUp;
  float gainDown;
  float blendFactor;
  uint64_t sRttSh_us = 0;
  uint64_t sRtt_us = 0;
  float sRtt = 0.0f;
  uint32_t ackedOwd = 0;
  uint32_t baseOwd = 0xFFFFFFFF;
  uint32_t baseOwdHist[kBaseOwdHistSize];
  int baseOwdHistPtr = 0;
  uint32_t baseOwdHistMin = 0xFFFFFFFF;
  float queueDelay = 0.0f;
  float queueDelayFractionAvg = 0.0f;
  float queueDelayFractionHist[kQueueDelayFractionHistSize] = {};
  int queueDelayFractionHistPtr = 0;
  float queueDelayTrend = 0.0f;
  float queueDelayTarget;
  float queueDelayNormHist[kQueueDelayNormHistSize] = {};
  int queueDelayNormHistPtr = 0;
  float queueDelayNormVar = 0.0f;
  float queueDelayNormAvg = 0.0f;
  float queueDelayNormSkew = 0.0f;
  float queueDelayNormAvgSh = 0.0f;
  float queueDelayMax = 0.0f;
  int bytesNewlyAcked = 0;
  int mss = kInitMss;
  int cwnd;
  int cwndMin = 200;
  bool openWindow;
  int bytesInFlight = 0;
  int wireOverhead = 0;  // see setWireOverhead
  int bytesInFlightLog = 0;
  int bytesInFlightHistLo[kBytesInFlightHistSizeMax] = {};
  int bytesInFlightHistHi[kBytesInFlightHistSizeMax] = {};
  int bytesInFlightHistSize;
  int bytesInFlightHistPtr = 0;
  int bytesInFlightAvg = 0;
  int maxBytesInFlightLo = 0;
  int bytesInFlightMaxCur = 0;
  int maxBytesInFlightHi = 0;
  float maxBytesInFlight = 0.0f;
  // 64-bit: six streams report up to 3000 times a second, and that many samples of a
  // megabyte-sized flight overflow 32 bits within the one-second interval.
  int64_t bytesInFlightSum = 0;
  int bytesInFlightSamples = 0;
  float rateTransmitted = 0.0f;
  float rateAcked = 0.0f;
  float sumMaxRate = 0.0f;
  uint64_t lastCwndUpdateT_us = 0;
  bool isL4s;
  float l4sAlpha = 0.1f;
  int ceBytesAcc = 0;
  int ackedBytesAcc = 0;
  uint64_t lastL4sAlphaUpdateT_us = 0;
  bool lossEvent = false;
  bool wasLossEvent = false;
  float lossEventRate = 0.0f;
  bool ecnCeEvent = false;
  bool inFastStart = true;
  uint64_t paceInterval_us = 0;
  float paceInterval = 0.0f;
  float rateTransmittedAvg = 0.0f;
  bool isInitialized = false;
  uint64_t lastSRttUpdateT_us = 0;
  uint64_t lastBaseOwdAddT_us = 0;
  uint64_t lastBaseDelayRefreshT_us = 0;
  uint64_t lastQueueDelayFractionHistT_us = 0;
  uint64_t lastBytesInFlightHistT_us = 0;
  uint64_t lastCongestionDetectedT_us = 0;
  uint64_t lastLossEventT_us = 0;
  uint64_t lastTransmitT_us = 0;
  uint64_t nextTransmitT_us = 0;
  uint64_t lastRateUpdateT_us = 0;
  uint64_t lastAdjustPrioritiesT_us = 0;
  uint64_t lastLossEventRateT_us = 0;
  uint64_t rtpQueueClearT_us = 0;  // start of the queue-clear window
  uint64_t initTime_us = 0;
  float queueDelayMin = 1000.0f;
  float queueDelayMinAvg = 0.0f;
  // The sender's levers: settings beyond the controller's own design, each off (or at the
  // standard value) by default; the objects below keep the state of the levers that have any.
  const SenderLevers levers;
  FastStartQueueLimit startLimit;  // -startqueue, -firststart
  SteadyTargetFloor steadyFloor;   // -steadyfloor
  ResumeAfterGap resume;           // -resume
  RandomLossTolerance randomLoss;  // -randomloss
  LostPacketList lostPackets;      // -resend: losses for the transmit side to resend
  WeakLinkHoldBack holdBack;       // -holdback
  // Slots 0..nStreams-1 in registration order, which is the order of every loop over streams.
  Stream* streams[kMaxStreams] = {};
  int nStreams = 0;
  Statistics* statistics;  // owned

 private:
  // Steps of isOkToTransmit: the periodic stream rate update and the one-second step of the
  // bytes-in-flight history.
  void updateRates(uint64_t time_us);
  void stepBytesInFlightHistory(uint64_t time_us);
  // The interval of the periodic rate update in force: longer while the acknowledged rate is low.
  uint64_t rateUpdateInterval_us() const;

  // Steps of updateCwnd, in the order it runs them.
  // The largest window increase the measured throughput justifies, bytes.
  float cwndIncrement(uint64_t time);
  // Every 50 ms: pacing interval, delay histories, validation cap, queue delay target.
  void runCwndPeriodicBlock(uint64_t time);
  void updatePaceInterval();
  void updateMaxBytesInFlight();
  void adaptQueueDelayTarget();
  // Multiplicative decrease at a loss or ECN-CE event to `reduced`, floored at cwndMin.
  void reduceCwnd(uint64_t time, int reduced);
  void updateLossEventRate(uint64_t time);
  void growInFastStart(float increment);
  // Congestion avoidance: grow below the delay target, shrink at or above it.
  void adjustCwndToQueueDelay(uint64_t time, float offTarget, float increment);
  // Validation cap, short-RTT floor and cwndMin.
  void boundCwnd();
  void markCongestionOrRearmFastStart(uint64_t time);
  void rearmFastStart(uint64_t time);
};
