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
#pragma once

#include <cstddef>
#include <cstdint>

#include "RtpQueue.h"
#include "wire/feedback_packet.h"

// ---- Constants shared with the sender program and the receiver's feedback generator ----

constexpr float kLossBeta = 0.8f;              // standard lossBeta
constexpr float kEcnCeBeta = 0.9f;             // standard ecnCeBeta
constexpr float kQueueDelayTargetMin = 0.1f;   // standard queue delay target, s
constexpr bool kEnableSbd = false;             // standard enableSbd
constexpr float kGainUp = 1.0f;                // standard gainUp
constexpr float kGainDown = 2.0f;              // standard gainDown
constexpr float kRampUpSpeed = 200000.0f;      // standard stream rampUpSpeed, bit/s
constexpr float kMaxRtpQueueDelay = 0.1f;      // standard stream maxRtpQueueDelay, s
constexpr float kTxQueueSizeFactor = 0.2f;     // standard stream txQueueSizeFactor
constexpr float kQueueDelayGuard = 0.1f;       // standard stream queueDelayGuard
constexpr float kLossEventRateScale = 0.9f;    // standard stream lossEventRateScale
constexpr float kEcnCeEventRateScale = 0.95f;  // standard stream ecnCeEventRateScale
// Ticks per second of the 32-bit timestamps: a transmit timestamp is time_us / 1000.
constexpr float kTimestampRate = 1000.0f;
// kFeedbackPacketSize: the length of one feedback datagram, written by the receiver and read by
// the controller; defined with the packet's codec.
constexpr int kMaxTxPackets = 2048;  // transmitted-packet records per stream
constexpr int kMaxStreams = 10;      // size of the controller's stream table
constexpr int kBaseOwdHistSize = 50;
constexpr int kQueueDelayNormHistSize = 200;
constexpr int kQueueDelayNormHistSizeSh = 50;  // newest entries forming the short-term mean
constexpr int kQueueDelayFractionHistSize = 20;
constexpr int kBytesInFlightHistSizeMax = 60;  // largest allowed bytesInFlightHistSize
constexpr int kRateUpDateSize = 4;             // rate samples averaged per stream
constexpr int kTargetBitrateHistSize = 3;      // inflection-point samples per stream
constexpr int kLossRateHistSize = 10;          // loss-rate ring of the statistics

// ---- The controller's own constants ----

constexpr int kAckVectorBits = 64;  // width of the feedback acknowledgement vector
// Fast start is switched on again after 5 s without congestion.
constexpr bool kEnableConsecutiveFastStart = true;
constexpr bool kEnablePacketPacing = true;
constexpr float kPacketPacingHeadRoom = 1.5f;  // pacing runs at 1.5 x the estimated rate
constexpr uint64_t kRateAdjustInterval_us = 200000;
constexpr float kLowestRatesHeadroom = 1.2f;  // of the window floor at the lowest rates
constexpr uint64_t kFeedbackGap_us = 500000;  // feedback silence that counts as a gap
// After a resume, a queue delay above the target within this time halves what was resumed.
constexpr uint64_t kResumeGuard_us = 1000000;
// No remembering within this time of a loss event: the state before the episode is kept.
constexpr uint64_t kResumeLossQuiet_us = 1000000;
// The random-loss setting (tolerateRandomLoss): a loss counts as random while the queue delay,
// on the usual average or averaged with this gain per window update (about half a second), is
// below this share of the target and its trend below this limit, at most this share of what the
// reports passed was lost, and the sent rate, averaged with the same gain, is at most this
// factor times what arrived after kLossFreeTime_us without any loss.
constexpr float kRandomLossAvgGain = 0.02f;
constexpr float kRandomLossQueueDelayFraction = 0.25f;
constexpr double kRandomLossTrendLimit = 0.2;
constexpr float kRandomLossMaxShare = 0.2f;
constexpr float kRandomLossSentHeadroom = 1.05f;
// A path that lost capacity delivers well below what it delivered before (a third after a drop
// from 3 to 1 Mbit/s); random loss of at most the share above leaves the delivered rate near
// the earlier one.
constexpr float kRandomLossDeliveredShare = 0.5f;
constexpr uint64_t kLossFreeTime_us = 1000000;
constexpr float kMinPaceInterval = 0.0f;      // s
constexpr float kMinimumBandwidth = 5000.0f;  // lowest rate pacing assumes, bit/s
constexpr int kInitMss = 100;                 // bytes
constexpr float kQueueDelayTargetMax = 0.3f;  // s
// A float: it is compared with the elapsed time converted to float.
constexpr float kBytesInFlightHistInterval_us = 1000000.0f;
constexpr float kMaxBytesInFlightHeadRoom = 1.1f;
constexpr uint64_t kQueueDelayFractionHistInterval_us = 50000;
constexpr uint64_t kRateUpdateInterval_us = 50000;
// Rate-update interval while the acknowledged rate is low: reports are then sparse and a
// shorter interval would measure mostly noise.
constexpr uint64_t kSlowRateUpdateInterval_us = 2 * kRateUpdateInterval_us;
constexpr float kSlowRateAckedThreshold = 50000.0f;  // bit/s
// After this long without a transmission the bytes in flight are forgotten, so that packets
// lost without feedback cannot block the window for ever.
constexpr uint64_t kIdleResetTime_us = 500000;
constexpr uint64_t kReorderTime_us = 20000;  // reordering allowance of loss detection
constexpr uint64_t kMinRtpQueueDiscardInterval_us = 1000000;
constexpr uint64_t kBaseDelayUpdateInterval_us = 10000000;
constexpr float kL4sG = 0.125f;  // gain of the moving average l4sAlpha
constexpr int kMinCwndMss = 3;   // cwndMin = kMinCwndMss x mss at each history step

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
    float resumeBitrate = 0.0f;  // the target at the last healthy feedback (resumeAfterGap)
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
    // The first frame after more than kFeedbackGap_us without media; only resumeAfterGap reads
    // it (a feedback gap that our own pause caused is no fault of the path).
    uint64_t mediaBackT_us = 0;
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
    // Least time between two event-free target adjustments; a setting of the sender's
    // low-delay options, kRateAdjustInterval_us unless one of them changes it.
    uint64_t rateAdjustInterval_us = kRateAdjustInterval_us;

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
  // window, no blending, 5 s of window validation, classic ECN and a closed-loop window.
  // bytesInFlightHistSize is kept within 1..kBytesInFlightHistSizeMax (the history rings
  // have that many slots).
  explicit BrensoTx(float lossBeta = kLossBeta, float ecnCeBeta = kEcnCeBeta,
                    float queueDelayTargetMin = kQueueDelayTargetMin, bool enableSbd = kEnableSbd,
                    float gainUp = kGainUp, float gainDown = kGainDown, int cwnd = 0,
                    float blendFactor = 0.0f, int bytesInFlightHistSize = 5, bool isL4s = false,
                    bool openWindow = false);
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

  // ---- Rate control and priorities ----

  // The stream's target bit rate (-1 once after losses or a queue discard); 0 for an
  // unknown SSRC.
  float getTargetBitrate(uint32_t ssrc);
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
  // A setting of the sender's low-delay options, off by default: no base-delay refresh while
  // the window is (at least 80 %) full, since the persistent queue delay is then most likely
  // our own queue.
  bool holdBaseDelayWhileWindowFull = false;
  // A setting of the sender's low-delay options, off by default: the window never below
  // kLowestRatesHeadroom x the active streams' minimum rates x the round trip.
  bool floorAtLowestRates = false;
  // A setting of the sender's low-delay options, off by default: fast start again at the
  // first feedback after more than kFeedbackGap_us without any.
  bool fastStartAfterGap = false;
  // A setting of the sender's options, 0 (off) by default: fast start also ends once the queue
  // delay exceeds this many seconds (the trend alone lets the queue grow far past the target
  // before it ends fast start on a short round trip).
  float fastStartQueueLimit = 0.0f;
  // A setting of the sender's options, 0 (off) by default: the same bound for the first fast
  // start only, the one at the flow's start (which overshoots most on a short round trip).
  // Fast starts re-armed later (after quiet seconds or a gap) end by the trend alone (or by
  // fastStartQueueLimit), so that a climb after a fade is not cut short.
  float firstStartQueueLimit = 0.0f;
  bool fastStartRearmed = false;  // fast start was re-armed at least once since the start
  // A setting of the sender's options, 0 (off) by default: once the link has been steady for
  // kSteadyHold_us (no loss or CE event, no fast start, no new stream, the queue delay not
  // above kSteadyRise x the configured target), the queue delay target glides down to this
  // floor (s) over kSteadyGlide_us; any of those events puts it back to the configured target
  // at once. A queue held at the configured target is then no longer the standing delay of a
  // link whose capacity does not change.
  float steadyTargetFloor = 0.0f;
  uint64_t steadySinceT_us = 0;  // start of the current steady spell; 0: none yet
  uint64_t steadyLastT_us = 0;   // the last window update that lowered the target
  int steadyStreams = 0;         // the streams registered when the spell began
  float steadyRate = 0.0f;       // rateTransmittedAvg when the spell began
  // The queue delay target as it would be without the steady-link lowering: the random-loss
  // test judges a queue short by it (a lowered target took most losses for the queue's).
  float targetBeforeSteadyFloor() const {
    return steadyTargetFloor > 0.0f && queueDelayTarget < queueDelayTargetMin ? queueDelayTargetMin
                                                                              : queueDelayTarget;
  }
  // A setting of the sender's options, off by default: the window and the targets at the last
  // healthy feedback (queue delay below the target, no loss event for a second) are kept; after
  // a feedback gap, once the queue delay has stayed below the target for two round trips (the
  // media queued during the gap arrives first, with its delay), the window and every
  // stream's target go back up to them, and are halved if the queue delay rises above the target
  // within kResumeGuard_us.
  bool resumeAfterGap = false;
  int resumeCwnd = 0;  // 0: nothing remembered
  bool resumePending = false;
  uint64_t resumeDrainedT_us = 0;   // since when the queue delay is below the target; 0: not
  uint64_t resumeGapStartT_us = 0;  // the last feedback before the gap
  uint64_t resumeGuardEndT_us = 0;
  // A setting of the sender's options, off by default: a loss on a short queue whose delay does
  // not rise, while most of what is sent arrives and no more is sent than arrived without loss
  // (the kRandomLoss constants), raises no loss event: no window or rate cut, the queue delay
  // keeps steering. A radio link's random loss would otherwise hold the cameras at their lowest
  // steps for as long as it lasts and for seconds after. Any other loss cuts as usual.
  bool tolerateRandomLoss = false;
  uint64_t lastLossT_us = 0;       // the last packet declared lost
  float lossFreeDelivered = 0.0f;  // arrived bit/s after kLossFreeTime_us without loss; 0: none
  float sentRateAvg = 0.0f;        // rateTransmitted, averaged over about half a second
  float slowQueueDelay = 0.0f;     // queueDelay, averaged over about half a second
  // True when a loss now looks like the radio link's rather than the queue's (see above).
  bool lossLooksRandom() const;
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
  void lowerTargetWhileSteady(uint64_t time);
  // Multiplicative decrease at a loss or ECN-CE event to `reduced`, floored at cwndMin.
  void reduceCwnd(uint64_t time, int reduced);
  void updateLossEventRate(uint64_t time);
  void growInFastStart(float increment);
  // Congestion avoidance: grow below the delay target, shrink at or above it.
  void adjustCwndToQueueDelay(uint64_t time, float offTarget, float increment);
  // The resumeAfterGap step: remember, resume after a gap, back off within the guard time.
  void resumeAfterFault(uint64_t time, bool gap);
  // The tolerateRandomLoss step: the loss-free delivered rate and the slow averages.
  void trackLossFreeRate(uint64_t time);
  // Validation cap, short-RTT floor and cwndMin.
  void boundCwnd();
  void markCongestionOrRearmFastStart(uint64_t time);
};
