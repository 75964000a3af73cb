/*
 * Writes a run's results as CSV files, logs, JSON and a single line of text. The figures are taken
 * ready-made from RunData and Summary, apart from the interval rows, which are computed on the
 * way, and a few ratios. The writers replace an existing file and return false when it cannot be
 * opened. Headers and rows are printed by separate statements, so a new column has to go into both
 * at the same place.
 */
#include "sim_output.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// With no default label a compiler can warn about a fate that has no name yet. The "?" is reached
// only by a value outside the enumerators.
const char* fateName(MediaRecord::Fate f) {
  switch (f) {
    case MediaRecord::kNotSent:
      return "not_sent";
    case MediaRecord::kQueueDrop:
      return "queue_drop";
    case MediaRecord::kLost:
      return "lost";
    case MediaRecord::kInFlight:
      return "in_flight";
    case MediaRecord::kDelivered:
      return "delivered";
  }
  return "?";
}

// The flow's name followed by the camera number counted from 1, so camera 0 of a flow named "a"
// becomes "a1". The CSV columns, the JSON and the summary line use it, which lets their entries be
// matched by name.
std::string streamName(const RunData& d, size_t i) {
  const StreamInfo& s = d.streams[i];
  return d.flows[static_cast<size_t>(s.flow)].name + std::to_string(s.camera + 1);
}

// Fixed-point text with prec digits after the point, never an exponent: num(0.12345) gives 0.123.
// snprintf cuts off anything beyond the buffer instead of overrunning it.
std::string num(double v, int prec = 3) {
  char b[64];
  std::snprintf(b, sizeof(b), "%.*f", prec, v);
  return b;
}

// An empty whole gives 0, so that a run without counted frames prints a number and not nan, which
// JSON does not allow. The cast prevents an integer division.
double ratio(int part, int whole) {
  return whole > 0 ? static_cast<double>(part) / whole : 0;
}

// The frame figures as one JSON object.
std::string framesJson(const FrameSummary& f) {
  // The names must stand in the order of FrameSummary::Stage, since the loop below uses one index
  // for names and values. A stage added to the enum without a name here would leave a null pointer
  // in the array.
  static const char* const kStageNames[FrameSummary::kStages] = {"sender_queue", "window_pacing",
                                                                 "bottleneck", "propagation"};
  std::ostringstream o;
  o << "{\"frames\": " << f.frames << ", \"complete\": " << f.complete
    << ", \"in_time\": " << f.inTime << ", \"decodable\": " << f.decodable
    << ", \"key_frames\": " << f.keyFrames << ", \"key_in_time\": " << f.keyInTime
    << ", \"complete_fraction\": " << num(ratio(f.complete, f.frames), 4)
    << ", \"in_time_fraction\": " << num(ratio(f.inTime, f.frames), 4)
    << ", \"decodable_fraction\": " << num(ratio(f.decodable, f.frames), 4)
    << ", \"delay_p50_ms\": " << num(f.delay_p50_ms, 2)
    << ", \"delay_p95_ms\": " << num(f.delay_p95_ms, 2)
    << ", \"longest_gap_frames\": " << f.longestGap
    << ", \"longest_gap_s\": " << num(f.longestGap_s, 3) << ", \"stages_ms\": {";
  // The separator goes in front of each entry but the first, so no comma is left dangling at the
  // end.
  for (int k = 0; k < FrameSummary::kStages; ++k)
    o << (k ? ", " : "") << "\"" << kStageNames[k] << "\": {\"mean\": " << num(f.stageMean_ms[k], 2)
      << ", \"p95\": " << num(f.stageP95_ms[k], 2) << "}";
  o << "}}";
  return o.str();
}

}  // namespace

bool writePacketsCsv(const RunData& d, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f,
               "stream,flow,ssrc,seq,size,gen_us,send_us,depart_us,arrive_us,fate,ce,frame,key\n");
  for (const MediaRecord& m : d.media) {
    // Times that were never reached show as -1 instead of the huge unsigned marker. The cast to
    // long long is what %lld expects.
    auto t = [](uint64_t v) { return v == kNever ? -1LL : static_cast<long long>(v); };
    // The temporary string from streamName() lives until the whole call is done, so its c_str()
    // stays valid while fprintf reads it.
    std::fprintf(f, "%s,%s,%u,%u,%d,%lld,%lld,%lld,%lld,%s,%d,%u,%d\n",
                 streamName(d, static_cast<size_t>(m.stream)).c_str(),
                 d.flows[static_cast<size_t>(m.flow)].name.c_str(),
                 d.streams[static_cast<size_t>(m.stream)].ssrc, m.seqNr, m.size, t(m.gen_us),
                 t(m.send_us), t(m.depart_us), t(m.arrive_us), fateName(m.fate), m.ce ? 1 : 0,
                 m.frame, m.key ? 1 : 0);
  }
  // fclose() writes out what is still buffered, so an error at that point also has to make the
  // result false.
  return std::fclose(f) == 0;
}

bool writeIntervalsCsv(const RunData& d, uint64_t bin_us, const std::string& path) {
  std::vector<IntervalRow> rows = computeIntervals(d, bin_us);
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  // Six fixed columns come first, then five per stream and four per flow: two streams and one flow
  // make 6 + 10 + 4 = 20. The rows below follow the same order.
  std::fprintf(f, "t_s,capacity_kbps,link_kbps,qdelay_p50_ms,qdelay_p95_ms,qdelay_max_ms");
  for (size_t i = 0; i < d.streams.size(); ++i) {
    std::string n = streamName(d, i);
    std::fprintf(f, ",%s_target_kbps,%s_camera_kbps,%s_sent_kbps,%s_goodput_kbps,%s_rtpq_ms",
                 n.c_str(), n.c_str(), n.c_str(), n.c_str(), n.c_str());
  }
  for (const FlowInfo& fl : d.flows) {
    const char* n = fl.name.c_str();
    std::fprintf(f, ",%s_cwnd,%s_inflight,%s_ctrl_qdelay_ms,%s_srtt_ms", n, n, n, n);
  }
  std::fprintf(f, "\n");
  for (const IntervalRow& r : rows) {
    std::fprintf(f, "%.3f,%.1f,%.1f,%.2f,%.2f,%.2f", r.t_s, r.capacity_kbps, r.link_kbps,
                 r.qdelay_p50_ms, r.qdelay_p95_ms, r.qdelay_max_ms);
    // computeIntervals() sizes streams and flows in each row to match d, so a row has as many
    // columns as the header even when no sender sample fell on its end; those fields are then 0.
    for (const IntervalRow::Stream& s : r.streams)
      std::fprintf(f, ",%.1f,%d,%.1f,%.1f,%.1f", s.target_kbps, static_cast<int>(s.camera_kbps),
                   s.sent_kbps, s.goodput_kbps, s.rtpQueueDelay_ms);
    for (const IntervalRow::Flow& fl : r.flows)
      std::fprintf(f, ",%d,%d,%.1f,%.1f", fl.cwnd, fl.bytesInFlight, fl.queueDelay_ms, fl.sRtt_ms);
    std::fprintf(f, "\n");
  }
  return std::fclose(f) == 0;
}

// Writes one log per flow and then the command files too, so a single call covers both. The
// directory must exist, as opening a stream does not create it. On the first failure it returns at
// once: files already written stay, and the command files are not started.
bool writeSenderLogs(const RunData& d, const std::string& dir) {
  for (const FlowInfo& fl : d.flows) {
    std::ofstream out(dir + "/sender_" + fl.name + ".log");
    if (!out) return false;
    out << "# time_s, queueDelayMax_s, sRtt_s, cwnd, bytesInFlightMax, rateTransmitted_kbps, then "
           "per stream: rtpQueueDelay_s, target_kbps, rateRtp_kbps, rateTransmitted_kbps, "
           "rateLost_kbps; with -commandreport each is followed by the command line\n";
    for (const std::string& l : fl.log) out << l << "\n";
  }
  return writeCommandLogs(d, dir);
}

// One file per flow, with a header even if no command was sent. The rows are grouped by stream, so
// the times start over when the next camera begins.
bool writeCommandLogs(const RunData& d, const std::string& dir) {
  for (size_t i = 0; i < d.flows.size(); ++i) {
    const FlowInfo& fl = d.flows[i];
    std::ofstream out(dir + "/commands_" + fl.name + ".csv");
    if (!out) return false;
    out << "sender_time_s,camera,step_kbps\n";
    for (const StreamInfo& s : d.streams) {
      if (s.flow != static_cast<int>(i)) continue;
      for (const auto& c : s.commandLog) {
        // Moves the command from the run's clock to the sender's: a command 2.5 s after the flow's
        // start is listed at 2.5 s plus the clock lead. The six decimals below keep whole
        // microseconds.
        const double t_s = static_cast<double>(c.first - fl.start_us + kSenderClockLead_us) * 1e-6;
        out << num(t_s, 6) << "," << s.camera + 1 << "," << c.second << "\n";
      }
    }
  }
  return true;
}

namespace {

// RTP bytes the senders sent of their media (copies not included).
uint64_t mediaBytesSent(const RunData& d) {
  // The send time decides and not the fate, so a packet counts whatever became of it on the link.
  uint64_t bytes = 0;
  for (const MediaRecord& m : d.media)
    if (m.send_us != kNever) bytes += static_cast<uint64_t>(m.size);
  return bytes;
}

// The resent copies' figures of the summary line (-resend runs only).
std::string resendWords(const RunData& d) {
  // The share is in percent of the media bytes sent: 5000 resent bytes beside 200000 sent give
  // 2.50%. If nothing was sent it is 0. The text starts with a space because it is appended to a
  // line.
  const ResendFigures& r = d.resend;
  const uint64_t sent = mediaBytesSent(d);
  std::ostringstream o;
  o << " resent_pkts=" << r.resent << " resent_bytes=" << r.resentBytes << " resent_share="
    << num(sent > 0 ? static_cast<double>(r.resentBytes) / static_cast<double>(sent) * 100 : 0, 2)
    << "%"
    << " resend_recovered=" << r.recovered << " resend_forwarded=" << r.forwarded
    << " resend_duplicates=" << r.duplicates << " resend_too_late=" << r.tooLate
    << " resend_over_budget=" << r.overBudget << " resend_not_kept=" << r.notKept;
  return o.str();
}

}  // namespace

// Builds the JSON by hand in a fixed order of keys. Missing figures keep their -1 here, so that a
// field is a number in each run; summaryLine() shows words for some of them instead.
bool writeSummaryJson(const RunData& d, const Summary& s, const std::string& path) {
  std::ofstream o(path);
  if (!o) return false;
  o << "{\n";
  o << "  \"scenario\": \"" << d.scenario << "\",\n";
  o << "  \"variant\": \"" << d.variant << "\",\n";
  o << "  \"seed\": " << d.seed << ",\n";
  o << "  \"duration_s\": " << num(d.duration_us * 1e-6, 1) << ",\n";
  o << "  \"utilisation\": " << num(s.utilisation, 4) << ",\n";
  o << "  \"qdelay_p50_ms\": " << num(s.qdelay_p50_ms, 2) << ",\n";
  o << "  \"qdelay_p95_ms\": " << num(s.qdelay_p95_ms, 2) << ",\n";
  o << "  \"qdelay_max_ms\": " << num(s.qdelay_max_ms, 2) << ",\n";
  o << "  \"owd_p50_ms\": " << num(s.owd_p50_ms, 2) << ",\n";
  o << "  \"owd_p95_ms\": " << num(s.owd_p95_ms, 2) << ",\n";
  o << "  \"owd_max_ms\": " << num(s.owd_max_ms, 2) << ",\n";
  o << "  \"e2e_p50_ms\": " << num(s.e2e_p50_ms, 2) << ",\n";
  o << "  \"e2e_p95_ms\": " << num(s.e2e_p95_ms, 2) << ",\n";
  o << "  \"loss\": " << num(s.loss, 5) << ",\n";
  o << "  \"discard\": " << num(s.discard, 5) << ",\n";
  o << "  \"ce_fraction\": " << num(s.ceFraction, 5) << ",\n";
  o << "  \"convergence_s\": [";
  // Pairs of change time and seconds to converge, such as [20.0, 1.4], with -1.0 where a segment
  // never settled. computeSummary() appends to both vectors together, so one index serves both.
  for (size_t i = 0; i < s.convergence_s.size(); ++i)
    o << (i ? ", " : "") << "[" << num(s.changeTimes_us[i] * 1e-6, 1) << ", "
      << num(s.convergence_s[i], 1) << "]";
  o << "],\n";
  o << "  \"fairness\": " << num(s.fairness, 4) << ",\n";
  o << "  \"feedback_overhead\": " << num(s.feedbackOverhead, 5) << ",\n";
  o << "  \"feedback_kbps\": " << num(s.feedback_kbps, 2) << ",\n";
  o << "  \"camera_commands\": " << s.commands << ",\n";
  o << "  \"commands_per_camera_s\": " << num(s.commandsPerCameraSecond, 3) << ",\n";
  o << "  \"oscillations\": " << s.reversals << ",\n";
  o << "  \"deadline_ms\": " << num(d.deadline_us * 1e-3, 1) << ",\n";
  o << "  \"frames\": " << framesJson(s.frames) << ",\n";
  // The object is left out when resending was off, so a reader has to treat this key as optional.
  if (d.resend.on) {
    const ResendFigures& r = d.resend;
    o << "  \"resend\": {\"resent\": " << r.resent << ", \"resent_bytes\": " << r.resentBytes
      << ", \"media_bytes_sent\": " << mediaBytesSent(d) << ", \"recovered\": " << r.recovered
      << ", \"forwarded\": " << r.forwarded << ", \"duplicates\": " << r.duplicates
      << ", \"too_late\": " << r.tooLate << ", \"over_budget\": " << r.overBudget
      << ", \"not_kept\": " << r.notKept << "},\n";
  }
  o << "  \"streams\": [\n";
  // s.streams and d.streams have the same length and order, so index i means the same stream in
  // both.
  for (size_t i = 0; i < s.streams.size(); ++i) {
    const StreamSummary& ss = s.streams[i];
    o << "    {\"name\": \"" << streamName(d, i)
      << "\", \"priority\": " << num(d.streams[i].priority, 2)
      << ", \"sent_kbps\": " << num(ss.sent_kbps, 1)
      << ", \"goodput_kbps\": " << num(ss.goodput_kbps, 1) << ", \"share\": " << num(ss.share, 4)
      << ", \"priority_share\": " << num(ss.priorityShare, 4) << ", \"loss\": " << num(ss.loss, 5)
      << ", \"discard\": " << num(ss.discard, 5)
      << ", \"qdelay_p95_ms\": " << num(ss.qdelay_p95_ms, 2)
      << ", \"owd_p95_ms\": " << num(ss.owd_p95_ms, 2) << ", \"commands\": " << ss.commands
      << ", \"commands_per_s\": " << num(ss.commandsPerSecond, 3)
      << ", \"oscillations\": " << ss.reversals << ", \"frames\": " << framesJson(ss.frames) << "}"
      << (i + 1 < s.streams.size() ? "," : "") << "\n";
  }
  o << "  ]\n}\n";
  // A stream that has failed stays failed, so one test here stands for the inserts above.
  return static_cast<bool>(o);
}

// One line of key=value fields for a quick look or a search. Loss, discard and overhead are in
// percent here but fractions in the JSON: a loss of 0.0123 reads 1.23% here and 0.01230 there.
std::string summaryLine(const RunData& d, const Summary& s) {
  std::ostringstream o;
  // Negative figures mean not measured and print as n/a. The convergence maximum has a third case:
  // 1e9 marks a change that never settled, and the test against 1e8 tells it from real times
  // without comparing doubles for equality.
  o << "summary scenario=\"" << d.scenario << "\" variant=" << d.variant << " seed=" << d.seed
    << " util=" << (s.utilisation < 0 ? std::string("n/a") : num(s.utilisation, 3))
    << " qdelay_p50_ms=" << num(s.qdelay_p50_ms, 1) << " qdelay_p95_ms=" << num(s.qdelay_p95_ms, 1)
    << " owd_p95_ms=" << num(s.owd_p95_ms, 1) << " loss=" << num(s.loss * 100, 2) << "%"
    << " discard=" << num(s.discard * 100, 2) << "%"
    << " conv_max_s="
    << (s.convergenceMax_s < 0     ? std::string("n/a")
        : s.convergenceMax_s > 1e8 ? std::string("never")
                                   : num(s.convergenceMax_s, 1))
    << " fairness=" << (s.fairness < 0 ? std::string("n/a") : num(s.fairness, 3))
    << " fb_overhead=" << num(s.feedbackOverhead * 100, 2) << "%"
    << " commands=" << s.commands << " commands_per_camera_s=" << num(s.commandsPerCameraSecond, 2)
    << " oscillations=" << s.reversals;
  // The number of these fields depends on the run, so what follows has no fixed position and is
  // best found by its key.
  for (size_t i = 0; i < s.streams.size(); ++i)
    o << " " << streamName(d, i) << "_kbps=" << num(s.streams[i].goodput_kbps, 0);
  const FrameSummary& f = s.frames;
  o << " frames_in_time=" << num(ratio(f.inTime, f.frames) * 100, 1) << "%"
    << " frames_complete=" << num(ratio(f.complete, f.frames) * 100, 1) << "%"
    << " decodable=" << num(ratio(f.decodable, f.frames) * 100, 1) << "%"
    << " frame_delay_p50_ms=" << num(f.delay_p50_ms, 0)
    << " frame_delay_p95_ms=" << num(f.delay_p95_ms, 0)
    << " longest_gap_s=" << num(f.longestGap_s, 2)
    << " deadline_ms=" << num(d.deadline_us * 1e-3, 0);
  // Added last, so the fields before it are the same with and without resending.
  if (d.resend.on) o << resendWords(d);
  return o.str();
}

}  // namespace sim
