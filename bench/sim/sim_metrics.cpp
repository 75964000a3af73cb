/*
 * Turns the packet records of a run into figures by passes over d.media. computeSummary() gathers
 * totals, delays, utilisation, fairness and convergence and ends with computeFrameSummary(), which
 * regroups the same packets into frames and needs s.streams sized beforehand. computeIntervals()
 * works on its own and builds a time series from the records and the sender samples. Times stay in
 * unsigned microseconds until a figure is formed, so the order of operands in each subtraction
 * matters.
 */
#include "sim_metrics.h"

#include <algorithm>
#include <cmath>

#include "link_model/histogram.h"

namespace sim {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The rank counts from 1, hence the - 1. Nothing is interpolated: the median of four values is
  // the second smallest, v[1].
  return v[linkmodel::nearestRank(v.size(), p) - 1];
}

namespace {

// Both ranges are half-open, so a pause that ends exactly at a or begins exactly at b does not
// count as an overlap.
bool pausedIn(const StreamInfo& s, uint64_t a, uint64_t b) {
  for (const auto& p : s.pauses)
    if (a < p.second && b > p.first) return true;
  return false;
}

// Goodput in bits per stream and 1-s window, by arrival time.
std::vector<std::vector<double>> goodputPerSecond(const RunData& d) {
  // One window more than the whole seconds, so that an arrival in the last part of a second, or
  // exactly at the end of the run, has a place: 10.5 s gives 11 windows. The fairness loop reads
  // just the 10 whole ones.
  size_t n = d.duration_us / 1000000 + 1;
  std::vector<std::vector<double>> g(d.streams.size(), std::vector<double>(n, 0));
  for (const MediaRecord& m : d.media) {
    if (m.fate != MediaRecord::kDelivered) continue;
    size_t w = m.arrive_us / 1000000;
    if (w < n) g[static_cast<size_t>(m.stream)][w] += m.size * 8.0;
  }
  return g;
}

}  // namespace

Summary computeSummary(const RunData& d) {
  Summary s;
  const double dur_s = d.duration_us * 1e-6;
  std::vector<double> qd, owd, e2e;
  uint64_t sent = 0, lost = 0, produced = 0, notSent = 0, delivered = 0, ce = 0;
  double mediaWireBytes = 0;
  s.streams.resize(d.streams.size());
  std::vector<uint64_t> sSent(d.streams.size()), sLost(d.streams.size()),
      sProduced(d.streams.size()), sNotSent(d.streams.size());
  std::vector<double> sSentBits(d.streams.size()), sGoodBits(d.streams.size());
  std::vector<std::vector<double>> sQd(d.streams.size()), sOwd(d.streams.size());
  for (const MediaRecord& m : d.media) {
    size_t si = static_cast<size_t>(m.stream);
    ++produced;
    ++sProduced[si];
    // A packet that was never sent counts as produced and discarded. It must leave the loop here,
    // before it can enter the sent count that loss is divided by.
    if (m.fate == MediaRecord::kNotSent) {
      ++notSent;
      ++sNotSent[si];
      continue;
    }
    ++sent;
    ++sSent[si];
    sSentBits[si] += m.size * 8.0;
    mediaWireBytes += m.size + d.overhead[d.flows[static_cast<size_t>(m.flow)].dir];
    // A packet a resent copy delivered was lost on the link all the same; its copy's delay
    // (a round trip later) is the viewer's but no sample of the path's queue or one-way delay.
    if (m.fate == MediaRecord::kQueueDrop || m.fate == MediaRecord::kLost || m.lostOnLink) {
      ++lost;
      ++sLost[si];
    }
    // A packet still in flight when the run ended has been counted as sent but is neither lost nor
    // delivered, so lost and delivered need not add up to sent.
    if (m.fate != MediaRecord::kDelivered) continue;
    ++delivered;
    if (m.ce) ++ce;
    // Such a packet is in both lost and delivered: the loss figure describes the link, the goodput
    // and end-to-end delay describe what the viewer got.
    if (m.viaCopy) {
      e2e.push_back((m.arrive_us - m.gen_us) * 1e-3);
      sGoodBits[si] += m.size * 8.0;
      continue;
    }
    double q = (m.depart_us - m.send_us) * 1e-3;
    double o = (m.arrive_us - m.send_us) * 1e-3;
    qd.push_back(q);
    owd.push_back(o);
    e2e.push_back((m.arrive_us - m.gen_us) * 1e-3);
    sQd[si].push_back(q);
    sOwd[si].push_back(o);
    sGoodBits[si] += m.size * 8.0;
  }
  s.qdelay_p50_ms = percentile(qd, 50);
  s.qdelay_p95_ms = percentile(qd, 95);
  s.qdelay_max_ms = qd.empty() ? 0 : *std::max_element(qd.begin(), qd.end());
  s.owd_p50_ms = percentile(owd, 50);
  s.owd_p95_ms = percentile(owd, 95);
  s.owd_max_ms = owd.empty() ? 0 : *std::max_element(owd.begin(), owd.end());
  s.e2e_p50_ms = percentile(e2e, 50);
  s.e2e_p95_ms = percentile(e2e, 95);
  s.loss = sent ? static_cast<double>(lost) / sent : 0;
  s.discard = produced ? static_cast<double>(notSent) / produced : 0;
  s.ceFraction = delivered ? static_cast<double>(ce) / delivered : 0;

  // Utilisation of the links that carry media, from the first flow's start.
  uint64_t firstStart = d.duration_us;
  for (const FlowInfo& f : d.flows) firstStart = std::min(firstStart, f.start_us);
  double capBits = 0, gotBits = 0;
  bool unlimited = false;
  for (int l = 0; l < 2; ++l) {
    if (!d.linkUsed[l]) continue;
    if (d.capacity[l].isUnlimited()) unlimited = true;
    capBits += d.capacity[l].bitsBetween(firstStart, d.duration_us);
    for (size_t b = firstStart / kBin_us; b < d.departedBytes[l].size(); ++b)
      gotBits += d.departedBytes[l][b] * 8.0;
  }
  // One unlimited link is enough to make the sum of capacities meaningless, so the result is then
  // -1 even if the other link has a limit.
  s.utilisation = unlimited || capBits <= 0 ? -1 : gotBits / capBits;

  // Feedback.
  double fbBytes = 0;
  for (const FlowInfo& f : d.flows) fbBytes += static_cast<double>(f.feedbackBytes);
  s.feedbackOverhead = mediaWireBytes > 0 ? fbBytes / mediaWireBytes : 0;
  s.feedback_kbps = fbBytes * 8.0 / dur_s / 1000.0;

  // Per stream, and fairness over the seconds in which every stream is active
  // (started at least 5 s before, not paused).
  std::vector<std::vector<double>> g = goodputPerSecond(d);
  size_t nWin = d.duration_us / 1000000;
  std::vector<double> shareBits(d.streams.size(), 0), normBits(d.streams.size(), 0);
  int windows = 0;
  for (size_t w = 0; w < nWin; ++w) {
    // The pause test looks 2 s further back than the window, which leaves out the time just after
    // a pause as well. With a pause from 20 s to 30 s, the windows starting at 20 s up to 31 s are
    // skipped; the one at 19 s and the one at 32 s count. The check against 2000000 keeps the
    // unsigned subtraction from wrapping at the start of the run.
    uint64_t a = w * 1000000, b = a + 1000000;
    bool all = true;
    for (const StreamInfo& si : d.streams)
      if (a < si.start_us + 5000000 || pausedIn(si, a > 2000000 ? a - 2000000 : 0, b)) all = false;
    if (!all) continue;
    ++windows;
    for (size_t i = 0; i < d.streams.size(); ++i) {
      shareBits[i] += g[i][w];
      // Goodput per unit of priority: streams that share exactly by priority get equal values
      // here, which the fairness index below rewards with 1.
      normBits[i] += g[i][w] / d.streams[i].priority;
    }
  }
  double prioSum = 0, shareSum = 0, cameraSeconds = 0;
  for (const StreamInfo& si : d.streams) prioSum += si.priority;
  for (double x : shareBits) shareSum += x;
  for (size_t i = 0; i < d.streams.size(); ++i) {
    const StreamInfo& si = d.streams[i];
    StreamSummary& ss = s.streams[i];
    // Active time runs from the stream's start to the end of the run, pauses included. The floor
    // keeps the divisions below valid for a stream that was due to start at or after the end.
    double active_s = std::max(1e-6, dur_s - si.start_us * 1e-6);
    ss.sent_kbps = sSentBits[i] / active_s / 1000.0;
    ss.goodput_kbps = sGoodBits[i] / active_s / 1000.0;
    if (windows > 0 && d.streams.size() > 1 && shareSum > 0) {
      ss.share = shareBits[i] / shareSum;
      ss.priorityShare = si.priority / prioSum;
    }
    ss.loss = sSent[i] ? static_cast<double>(sLost[i]) / sSent[i] : 0;
    ss.discard = sProduced[i] ? static_cast<double>(sNotSent[i]) / sProduced[i] : 0;
    ss.qdelay_p95_ms = percentile(sQd[i], 95);
    ss.owd_p95_ms = percentile(sOwd[i], 95);
    ss.commands = si.commands;
    ss.commandsPerSecond = si.commands / active_s;
    cameraSeconds += active_s;
    ss.reversals = si.reversals;
    s.commands += si.commands;
    s.reversals += si.reversals;
  }
  // Streams that never became active add only their floor of 1e-6 s each, and a rate over such a
  // sum would be huge and mean nothing.
  if (cameraSeconds > 1e-3) s.commandsPerCameraSecond = s.commands / cameraSeconds;
  if (windows > 0 && d.streams.size() > 1) {
    double sum = 0, sq = 0;
    for (double x : normBits) {
      sum += x;
      sq += x * x;
    }
    // The square of the sum over n times the sum of squares. Normalised goodputs of 2 and 1 give 9
    // / (2 * 5) = 0.9, equal ones give 1. If nothing arrived in the counted windows the index
    // stays -1.
    s.fairness = sq > 0 ? sum * sum / (d.streams.size() * sq) : -1;
  }

  // Convergence after each capacity change of the media link up: the first
  // 1-s window (on a 200-ms grid) whose p95 queue delay is below the delay
  // target and whose goodput is within 10 % of the segment's steady value
  // (the mean over the segment's second half, at most its last 10 s).
  if (d.linkUsed[0] && !d.capacity[0].isTrace() && !d.capacity[0].isUnlimited() &&
      !d.flows.empty()) {
    double target_ms = d.flows[0].delayTarget * 1000.0;
    std::vector<uint64_t> ch = d.capacity[0].changeTimes();
    // The first "change" is the start of the first flow.
    if (!ch.empty()) ch[0] = std::max(ch[0], firstStart);
    size_t nb = d.duration_us / kBin_us + 1;
    std::vector<double> bits(nb, 0);
    std::vector<std::vector<double>> qBins(nb);
    for (const MediaRecord& m : d.media) {
      if (m.fate != MediaRecord::kDelivered || d.flows[static_cast<size_t>(m.flow)].dir != 0)
        continue;
      // Goodput is binned by arrival and queue delay by departure, so one packet may fall into two
      // different bins.
      size_t b = m.arrive_us / kBin_us;
      if (b < nb) bits[b] += m.size * 8.0;
      size_t qb = m.depart_us / kBin_us;
      if (qb < nb) qBins[qb].push_back((m.depart_us - m.send_us) * 1e-3);
    }
    for (size_t c = 0; c < ch.size(); ++c) {
      uint64_t tc = ch[c];
      // A schedule may go on beyond a run that was cut short.
      uint64_t te = std::min(c + 1 < ch.size() ? ch[c + 1] : d.duration_us, d.duration_us);
      if (tc >= te) continue;
      // A segment of 2 s or less is too short to have a steady value. It gets no entry at all, so
      // changeTimes_us can be shorter than the capacity schedule.
      if (te <= tc + 2000000) continue;
      // The later of the two starts wins. A segment from 20 s to 60 s is measured from 50 s (its
      // last 10 s), one from 20 s to 30 s from 25 s (its second half).
      uint64_t steadyFrom = std::max(tc + (te - tc) / 2, te > 10000000 ? te - 10000000 : 0);
      double sb = 0;
      for (uint64_t b = steadyFrom / kBin_us; b < te / kBin_us; ++b) sb += bits[b];
      // The divisor counts the very bins that were summed, not te - steadyFrom, so rounding to bin
      // edges does not bend the rate. It cannot be zero, as the second half of a segment that gets
      // here is longer than 1 s.
      double steady = sb / ((te / kBin_us - steadyFrom / kBin_us) * kBin_us * 1e-6);
      double conv = -1;
      // Rounding up starts the search at the first bin that lies wholly after the change, so no
      // traffic from before it is judged. With 200-ms bins a change at 10.1 s starts at bin 51,
      // that is 10.2 s, and a pass there gives 0.1 s. The last window must end within the segment.
      for (uint64_t w = (tc + kBin_us - 1) / kBin_us; (w + 5) * kBin_us <= te; ++w) {
        double wb = 0;
        std::vector<double> q;
        for (uint64_t b = w; b < w + 5; ++b) {
          wb += bits[b];
          q.insert(q.end(), qBins[b].begin(), qBins[b].end());
        }
        double rate = wb;  // bits in one second
        // A window without departures has a p95 of 0, so it is then the rate test that decides.
        if (percentile(q, 95) < target_ms && std::fabs(rate - steady) <= 0.1 * steady) {
          conv = (w * kBin_us - tc) * 1e-6;
          break;
        }
      }
      s.changeTimes_us.push_back(tc);
      s.convergence_s.push_back(conv);
      // A change that never settled has to outweigh the measured times in the maximum, which its
      // -1 would not do.
      double v = conv < 0 ? 1e9 : conv;
      s.convergenceMax_s = std::max(s.convergenceMax_s, v);
    }
  }
  computeFrameSummary(d, s);
  return s;
}

namespace {

// One frame as the viewer sees it, gathered from its packets.
struct FrameAcc {
  uint64_t gen_us = 0;
  int packets = 0, delivered = 0;
  bool key = false;
  uint64_t lastArrive_us = 0;
  double stage_ms[FrameSummary::kStages] = {};  // of the packet that arrived last
};

// Adds up frames for one stream or for all of them together. Call add() once per frame and
// finish() once at the end, because the percentiles need all the values. The longest gap is not
// kept here, since it depends on the order of frames within one stream.
struct FrameTally {
  FrameSummary* out;
  std::vector<double> delay, stage[FrameSummary::kStages];
  void add(const FrameAcc& f, bool complete, bool inTime, bool decodable) {
    out->frames++;
    if (f.key) out->keyFrames++;
    if (f.key && inTime) out->keyInTime++;
    // Without its last packet a frame has no delay, so an incomplete one raises the frame counts
    // and goes no further. The delay figures therefore describe complete frames only.
    if (!complete) return;
    out->complete++;
    if (inTime) out->inTime++;
    if (decodable) out->decodable++;
    delay.push_back((f.lastArrive_us - f.gen_us) * 1e-3);
    for (int k = 0; k < FrameSummary::kStages; ++k) stage[k].push_back(f.stage_ms[k]);
  }
  void finish() {
    out->delay_p50_ms = percentile(delay, 50);
    out->delay_p95_ms = percentile(delay, 95);
    for (int k = 0; k < FrameSummary::kStages; ++k) {
      double sum = 0;
      for (double v : stage[k]) sum += v;
      out->stageMean_ms[k] = stage[k].empty() ? 0 : sum / stage[k].size();
      out->stageP95_ms[k] = percentile(stage[k], 95);
    }
  }
};

}  // namespace

// Works in two passes: the first gathers packets into frames indexed by frame number, the second
// walks each stream's frames in order to follow decoding chains and gaps. The first relies on each
// stream's packets standing in d.media in the order they were sent.
void computeFrameSummary(const RunData& d, Summary& s) {
  const size_t n = d.streams.size();
  std::vector<std::vector<FrameAcc>> frames(n);
  // A packet reaches the head of its queue when the one before it leaves (or when it is pushed
  // into an empty queue; a queue discard takes every packet queued with it).
  std::vector<uint64_t> prevSend(n, 0);
  for (const MediaRecord& m : d.media) {
    size_t si = static_cast<size_t>(m.stream);
    if (si >= n) continue;
    std::vector<FrameAcc>& fs = frames[si];
    if (fs.size() <= m.frame) fs.resize(m.frame + 1);
    FrameAcc& f = fs[m.frame];
    f.gen_us = m.gen_us;
    f.key = m.key;
    f.packets++;
    // The packet is already in f.packets, so a frame with an unsent packet can never be complete.
    // It must not touch prevSend either, as it gives no send time.
    if (m.send_us == kNever) continue;
    // With capture at 100 ms, the previous send at 130 ms and this one at 150 ms, the packet
    // queued for 30 ms and waited 20 ms at the head. Had the previous one left at 90 ms, it would
    // be 0 and 50 ms. The outer min keeps head from passing send_us, which would wrap the
    // subtraction below.
    uint64_t head = std::min(m.send_us, std::max(m.gen_us, prevSend[si]));
    prevSend[si] = m.send_us;
    if (m.fate != MediaRecord::kDelivered) continue;
    f.delivered++;
    // Only the packet that arrived last may leave its stage times; on a tie the later record wins.
    if (f.delivered > 1 && m.arrive_us < f.lastArrive_us) continue;
    f.lastArrive_us = m.arrive_us;
    // Each stage begins where the one before ends, so the four add up to arrive_us - gen_us, the
    // frame's delay.
    f.stage_ms[FrameSummary::kSenderQueue] = (head - m.gen_us) * 1e-3;
    f.stage_ms[FrameSummary::kWindowPacing] = (m.send_us - head) * 1e-3;
    f.stage_ms[FrameSummary::kBottleneck] = (m.depart_us - m.send_us) * 1e-3;
    f.stage_ms[FrameSummary::kPropagation] = (m.arrive_us - m.depart_us) * 1e-3;
  }
  FrameTally total{&s.frames, {}, {}};
  for (size_t si = 0; si < n; ++si) {
    FrameTally one{&s.streams[si].frames, {}, {}};
    // A late frame is as useless to the decoder as a lost one: the picture it carries cannot
    // be shown, and the frames predicted from it cannot be shown either.
    bool chainInTime = false;  // this frame and every frame since the last key frame in time
    int gap = 0;
    uint64_t gapStart_us = 0;
    auto closeGap = [&](uint64_t end_us) {
      FrameSummary& fs = s.streams[si].frames;
      // Gaps compare by number of frames, and of equally long ones the first is kept along with
      // its duration.
      if (gap > fs.longestGap) {
        fs.longestGap = gap;
        fs.longestGap_s = (end_us - gapStart_us) * 1e-6;
      }
      gap = 0;
    };
    for (const FrameAcc& f : frames[si]) {
      if (f.packets == 0) continue;  // no frame with this number (cannot happen in a run)
      // Stopping here instead of skipping relies on capture times that rise with the frame number.
      // With a 60 s run and a deadline of 200 ms, frames captured after 59.8 s are left out.
      if (f.gen_us + d.deadline_us > d.duration_us) break;
      bool complete = f.delivered == f.packets;
      bool inTime = complete && f.lastArrive_us - f.gen_us <= d.deadline_us;
      // A key frame in time starts the chain anew, and any miss breaks it until the next one. Key
      // late, delta in time, key in time, delta in time gives no, no, yes, yes.
      chainInTime = inTime && (f.key || chainInTime);
      one.add(f, complete, inTime, chainInTime);
      total.add(f, complete, inTime, chainInTime);
      if (inTime) {
        // The gap ends at the capture of this frame, the first one in time again. Only the first
        // miss sets the start below; the following ones just raise the count.
        if (gap) closeGap(f.gen_us);
      } else if (gap++ == 0) {
        gapStart_us = f.gen_us;
      }
    }
    // A gap still open is closed at the latest capture time that counts. The subtraction cannot
    // wrap: with a deadline longer than the run no frame is counted and gap is 0.
    if (gap) closeGap(d.duration_us - d.deadline_us);
    one.finish();
    const FrameSummary& fs = s.streams[si].frames;
    // Frames of different streams do not follow one another, so the total takes over the worst gap
    // of a single stream, with the duration deciding between equal counts.
    if (fs.longestGap > s.frames.longestGap ||
        (fs.longestGap == s.frames.longestGap && fs.longestGap_s > s.frames.longestGap_s)) {
      s.frames.longestGap = fs.longestGap;
      s.frames.longestGap_s = fs.longestGap_s;
    }
  }
  total.finish();
}

std::vector<IntervalRow> computeIntervals(const RunData& d, uint64_t bin_us) {
  // An incomplete interval at the end gets no row: 10.5 s in steps of 1 s gives 10 rows. The tests
  // against n below drop the packets that belong to it.
  size_t n = d.duration_us / bin_us;
  std::vector<IntervalRow> rows(n);
  const double bin_s = bin_us * 1e-6;
  std::vector<std::vector<double>> q(n);
  for (size_t i = 0; i < n; ++i) {
    IntervalRow& r = rows[i];
    r.t_s = (i + 1) * bin_s;
    r.streams.resize(d.streams.size());
    r.flows.resize(d.flows.size());
    uint64_t a = i * bin_us, b = a + bin_us;
    r.capacity_kbps =
        d.capacity[0].isUnlimited() ? -1 : d.capacity[0].bitsBetween(a, b) / bin_s / 1000.0;
    double bytes = 0;
    for (uint64_t k = a / kBin_us; k < b / kBin_us && k < d.departedBytes[0].size(); ++k)
      bytes += static_cast<double>(d.departedBytes[0][k]);
    r.link_kbps = bytes * 8.0 / bin_s / 1000.0;
  }
  for (const MediaRecord& m : d.media) {
    size_t si = static_cast<size_t>(m.stream);
    if (m.send_us != kNever) {
      size_t b = m.send_us / bin_us;
      // Each packet adds its share of the rate directly: 1250 bytes in an interval of 0.2 s are 50
      // kbps. Sending, departure and arrival may fall into three different rows.
      if (b < n) rows[b].streams[si].sent_kbps += m.size * 8.0 / bin_s / 1000.0;
    }
    if (m.fate == MediaRecord::kDelivered) {
      size_t b = m.arrive_us / bin_us;
      if (b < n) rows[b].streams[si].goodput_kbps += m.size * 8.0 / bin_s / 1000.0;
      size_t qb = m.depart_us / bin_us;
      if (qb < n) q[qb].push_back((m.depart_us - m.send_us) * 1e-3);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    rows[i].qdelay_p50_ms = percentile(q[i], 50);
    rows[i].qdelay_p95_ms = percentile(q[i], 95);
    rows[i].qdelay_max_ms = q[i].empty() ? 0 : *std::max_element(q[i].begin(), q[i].end());
  }
  // Sender state: the sample taken at the end of each interval.
  for (const Sample& s : d.samples) {
    // A sample belongs to the interval it closes: with 200-ms intervals the one at 400 ms goes to
    // row 1. The sample at 0 closes none, and its index would wrap below zero.
    if (s.t_us == 0 || s.t_us % bin_us != 0) continue;
    size_t i = s.t_us / bin_us - 1;
    if (i >= n) continue;
    for (size_t k = 0; k < s.streams.size() && k < rows[i].streams.size(); ++k) {
      rows[i].streams[k].target_kbps = s.streams[k].target_bps / 1000.0;
      rows[i].streams[k].camera_kbps = s.streams[k].camera_kbps;
      rows[i].streams[k].rtpQueueDelay_ms = s.streams[k].rtpQueueDelay * 1000.0;
    }
    for (size_t k = 0; k < s.flows.size() && k < rows[i].flows.size(); ++k) {
      rows[i].flows[k].cwnd = s.flows[k].cwnd;
      rows[i].flows[k].bytesInFlight = s.flows[k].bytesInFlight;
      rows[i].flows[k].queueDelay_ms = s.flows[k].queueDelay * 1000.0;
      rows[i].flows[k].sRtt_ms = s.flows[k].sRtt * 1000.0;
    }
  }
  return rows;
}

}  // namespace sim
