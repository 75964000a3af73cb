// The controller's tuning constants, shared with the sender program and the receiver's feedback
// generator (included by BrensoTx.h).
#pragma once

#include <cstdint>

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
constexpr uint64_t kFeedbackGap_us = 500000;  // feedback silence that counts as a gap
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
