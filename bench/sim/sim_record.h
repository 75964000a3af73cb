// What a run leaves behind for the metrics and the output files: one record
// per media packet, periodic samples of the senders' state, link counters.
// Kept free of the controller's types so the metrics can be tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_capacity.h"
#include "sim_util.h"

namespace sim {

constexpr uint64_t kBin_us = 200000;              // the fine interval of samples and CSV rows
constexpr uint64_t kDefaultDeadline_us = 300000;  // capture to display of a live frame
// A sender's clock starts a millisecond before its flow's start, as after a real start-up; time
// 0 is a "never" mark in several controller fields.
constexpr uint64_t kSenderClockLead_us = 1000;

struct MediaRecord {
  enum Fate : uint8_t {
    kNotSent,    // still in, or discarded from, the sender's queue
    kQueueDrop,  // dropped by the bottleneck's drop-tail limit
    kLost,       // random loss on the link
    kInFlight,   // sent, not arrived when the run ended
    kDelivered,
  };
  int flow = 0;
  int stream = 0;  // index into RunData::streams
  uint16_t seqNr = 0;
  int size = 0;        // RTP packet bytes
  uint32_t frame = 0;  // the stream's frames counted from 0, in capture order
  bool key = false;    // belongs to a key frame
  uint64_t gen_us = 0;
  uint64_t send_us = kNever;
  uint64_t depart_us = kNever;
  uint64_t arrive_us = kNever;
  Fate fate = kNotSent;
  bool ce = false;
  // Delivered by a resent copy (-resend); lostOnLink: the original was lost on the link. The
  // departure and arrival are the copy's.
  bool viaCopy = false;
  bool lostOnLink = false;
};

struct StreamInfo {
  int flow = 0;
  int camera = 0;  // index within its flow
  uint32_t ssrc = 0;
  double priority = 1.0;
  uint64_t start_us = 0;
  std::vector<std::pair<uint64_t, uint64_t>> pauses;
  int commands = 0;   // bit-rate commands sent to the camera
  int reversals = 0;  // commanded step changed direction (up after down or down after up)
  // Time and step (kbit/s) of each bit-rate command, in order.
  std::vector<std::pair<uint64_t, int>> commandLog;
};

struct FlowInfo {
  std::string name;
  int dir = 0;
  float delayTarget = 0.1f;
  uint64_t start_us = 0;
  uint64_t feedbackSent = 0;
  uint64_t feedbackBytes = 0;    // wire bytes
  uint64_t feedbackLost = 0;     // dropped or lost on the way back
  std::vector<std::string> log;  // the sender's short log lines, one per 200 ms
};

// State of the senders, sampled every kBin_us (at the end of each interval).
struct Sample {
  uint64_t t_us = 0;
  struct Flow {
    int cwnd = 0;
    int bytesInFlight = 0;
    float queueDelay = 0;  // the controller's estimate, s
    float sRtt = 0;
    bool fastStart = false;
  };
  struct Stream {
    float target_bps = 0;  // last positive answer of getTargetBitrate
    int camera_kbps = 0;   // what the encoder runs at
    float rtpQueueDelay = 0;
    int rtpQueueBytes = 0;
  };
  std::vector<Flow> flows;
  std::vector<Stream> streams;
};

// The sender's resent copies (-resend) and what became of them at the receiver.
struct ResendFigures {
  bool on = false;                                    // the lever was set
  uint64_t resent = 0, resentBytes = 0;               // copies the senders sent (RTP bytes)
  uint64_t tooLate = 0, overBudget = 0, notKept = 0;  // losses not resent, and why
  uint64_t forwarded = 0;   // copies the receivers forwarded: the first arrival of their packet
  uint64_t recovered = 0;   // of those, the ones within the deadline of their frame's capture
  uint64_t duplicates = 0;  // copies the receivers dropped: their packet had arrived
};

struct RunData {
  std::string scenario;
  std::string variant;
  uint64_t seed = 0;
  uint64_t duration_us = 0;
  // A frame is shown to the viewer when all of it arrived within this time of its capture.
  uint64_t deadline_us = kDefaultDeadline_us;
  std::vector<FlowInfo> flows;
  std::vector<StreamInfo> streams;
  std::vector<MediaRecord> media;
  std::vector<Sample> samples;
  Capacity capacity[2];               // of the links up and down
  bool linkUsed[2] = {false, false};  // carries media
  int overhead[2] = {28, 28};         // per-packet header bytes on each link
  // Wire bytes that left each link's bottleneck, per kBin_us interval (media and feedback).
  std::vector<uint64_t> departedBytes[2];
  ResendFigures resend;
};

}  // namespace sim
