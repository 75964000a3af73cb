// Figures of a run: link utilisation, delays, loss, convergence after capacity
// changes, fairness against priorities, feedback overhead, camera commands;
// and the per-interval series behind the CSV files and plots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_record.h"

namespace sim {

// Nearest-rank percentile (p in 0..100) of the values; 0 for none. Sorts a copy.
double percentile(std::vector<double> v, double p);

// What the viewer gets, by frames. Counted are the frames captured at least the deadline
// before the end of the run (later ones had no full chance to arrive).
struct FrameSummary {
  enum Stage { kSenderQueue, kWindowPacing, kBottleneck, kPropagation, kStages };
  int frames = 0;
  int complete = 0;   // every packet delivered
  int inTime = 0;     // complete, last packet at most the deadline after capture
  int decodable = 0;  // in time, and every frame since the stream's last key frame in time
  int keyFrames = 0;  // key frames counted, and those of them in time: a late key frame costs
  int keyInTime = 0;  // the viewer every frame up to the next one
  double delay_p50_ms = 0, delay_p95_ms = 0;  // capture to last packet, complete frames
  int longestGap = 0;       // most consecutive frames not in time (within one stream)
  double longestGap_s = 0;  // from the first of them to the next frame in time
  // Frame delay of the complete frames split by where their last packet waited: in the
  // sender's queue (until it was at the head), for the window or pacing (at the head, not yet
  // sent), in the bottleneck, on the way (propagation). Means add up to the mean frame delay.
  double stageMean_ms[kStages] = {};
  double stageP95_ms[kStages] = {};
};

struct StreamSummary {
  double sent_kbps = 0;  // average over the stream's active time
  double goodput_kbps = 0;
  double share = -1;          // of the goodput of all streams while all are active
  double priorityShare = -1;  // what its priority entitles it to
  double loss = 0;            // lost in the network / sent
  double discard = 0;         // never sent (dropped from the sender's queue) / produced
  double qdelay_p95_ms = 0;
  double owd_p95_ms = 0;
  int commands = 0;
  double commandsPerSecond = 0;  // commands over the stream's active time
  int reversals = 0;
  FrameSummary frames;
};

struct Summary {
  double utilisation = -1;  // delivered / capacity on the media link(s); -1: unlimited
  double qdelay_p50_ms = 0, qdelay_p95_ms = 0, qdelay_max_ms = 0;  // bottleneck queue
  double owd_p50_ms = 0, owd_p95_ms = 0, owd_max_ms = 0;           // sent -> received
  double e2e_p50_ms = 0, e2e_p95_ms = 0;  // frame produced -> received (incl. sender queue)
  double loss = 0;                        // network losses / packets sent
  double discard = 0;                     // packets never sent / produced
  double ceFraction = 0;                  // CE-marked / delivered
  std::vector<uint64_t> changeTimes_us;
  std::vector<double> convergence_s;  // per capacity change; -1: not within the segment
  double convergenceMax_s = -1;       // -1: none measured; 1e9 when one did not converge
  double fairness = -1;               // Jain's index of goodput / priority; -1: one stream
  double feedbackOverhead = 0;        // feedback bytes / media bytes on the wire
  double feedback_kbps = 0;
  int commands = 0;
  // Commands over the cameras' active time added up: how often, on average, one camera is sent
  // a command (a real camera answers each one slowly, and some restart their rate control).
  double commandsPerCameraSecond = 0;
  int reversals = 0;
  FrameSummary frames;  // all streams together; longestGap is the longest of any stream
  std::vector<StreamSummary> streams;
};

// The frame figures of every stream and in total, into s.frames and s.streams[i].frames
// (s.streams must already hold one entry per stream).
void computeFrameSummary(const RunData& d, Summary& s);

Summary computeSummary(const RunData& d);

// One row per interval of bin_us (a multiple of kBin_us).
struct IntervalRow {
  double t_s = 0;            // end of the interval
  double capacity_kbps = 0;  // media link up (-1 unlimited)
  double link_kbps = 0;      // what left the bottleneck up
  double qdelay_p50_ms = 0, qdelay_p95_ms = 0, qdelay_max_ms = 0;
  struct Stream {
    double target_kbps = 0, camera_kbps = 0, sent_kbps = 0, goodput_kbps = 0;
    double rtpQueueDelay_ms = 0;
  };
  struct Flow {
    int cwnd = 0, bytesInFlight = 0;
    double queueDelay_ms = 0, sRtt_ms = 0;
  };
  std::vector<Stream> streams;
  std::vector<Flow> flows;
};

std::vector<IntervalRow> computeIntervals(const RunData& d, uint64_t bin_us);

}  // namespace sim
