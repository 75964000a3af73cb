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
  int reversals = 0;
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
  int reversals = 0;
  std::vector<StreamSummary> streams;
};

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
