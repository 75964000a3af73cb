/*
 * Gathers how late timer wake-ups were and formats the totals of a run as text. Lateness goes into
 * fixed bins, so memory does not grow with the run. summaryText reads those bins, the statistics
 * of both directions and the CPU time, and reportSummary only passes the finished text on.
 */
#include "run_summary.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace linkemu {

// An early wake-up counts in bin 0 and leaves the maximum at 0 or above. 2500 ns lands in bin 2;
// the last bin takes all longer delays, while maxNs_ stays exact.
void TimerLateness::add(int64_t lateNs) {
  int64_t b = lateNs < 0 ? 0 : lateNs / 1000;
  if (b >= kBins) b = kBins - 1;
  ++bins_[static_cast<size_t>(b)];
  ++count_;
  maxNs_ = std::max(maxNs_, lateNs);
}

int64_t TimerLateness::percentileNs(double p) const {
  if (count_ == 0) return 0;
  // Adding 0.999999 before truncation rounds the rank up: with 10 samples, p = 0.95 gives
  // 10.499999, so rank 10, and p = 0.5 gives 5.999999, so rank 5.
  int64_t rank = static_cast<int64_t>(p * count_ + 0.999999), seen = 0;
  for (int b = 0; b < kBins; ++b) {
    seen += bins_[static_cast<size_t>(b)];
    if (seen >= rank) return (b + 1) * 1000LL;
  }
  return kBins * 1000LL;
}

namespace {

class SummaryLines {
 public:
  void add(const std::string& key, double v, const char* fmt = "%.3f") {
    char val[64];
    std::snprintf(val, sizeof(val), fmt, v);
    char line[256];
    std::snprintf(line, sizeof(line), "%s=%s\n", key.c_str(), val);
    text += line;
  }
  std::string text;
};

void addDirection(const std::string& p, const LinkDirection& d, double wallS, SummaryLines* out) {
  const DirectionStats& s = d.stats();
  out->add(p + "packets_in", static_cast<double>(s.packetsIn), "%.0f");
  out->add(p + "packets_delivered", static_cast<double>(s.packetsDelivered), "%.0f");
  out->add(p + "dropped_loss", static_cast<double>(s.droppedLoss), "%.0f");
  out->add(p + "dropped_queue", static_cast<double>(s.droppedQueue), "%.0f");
  out->add(p + "ce_marked", static_cast<double>(s.ceMarked), "%.0f");
  out->add(p + "reordered", static_cast<double>(s.reordered), "%.0f");
  out->add(p + "duplicated", static_cast<double>(s.duplicated), "%.0f");
  const double capMbps = s.capacityBytes * 8 / wallS / 1e6;
  const double delMbps = static_cast<double>(s.bytesDelivered) * 8 / wallS / 1e6;
  // -1 marks a direction for which no capacity was counted. 7.5 MB of capacity and 4.5 MB
  // delivered in 10 s give 6 and 3.6 Mbit/s, so a utilisation of 0.6.
  out->add(p + "capacity_mbps", s.capacityBytes > 0 ? capMbps : -1);
  out->add(p + "delivered_mbps", delMbps);
  out->add(p + "utilisation", s.capacityBytes > 0 ? delMbps / capMbps : -1);
  out->add(p + "qdelay_p50_ms", s.queueDelay.percentileNs(0.5) * 1e-6, "%.1f");
  out->add(p + "qdelay_p95_ms", s.queueDelay.percentileNs(0.95) * 1e-6, "%.1f");
  out->add(p + "qdelay_max_ms", s.queueDelay.maxNs() * 1e-6, "%.1f");
}

}  // namespace

std::string summaryText(const RunTotals& t) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // User plus system time of the whole process since it started, setup included; 0.5 s in a 10 s
  // run prints as 5.00 percent of one core.
  const double cpuS = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
                      ru.ru_stime.tv_usec * 1e-6;
  SummaryLines out;
  out.add("duration_s", t.wallS);
  addDirection("up.", *t.up, t.wallS, &out);
  addDirection("down.", *t.down, t.wallS, &out);
  out.add("timer_late_p50_us", t.lateness->percentileNs(0.5) * 1e-3, "%.0f");
  out.add("timer_late_p99_us", t.lateness->percentileNs(0.99) * 1e-3, "%.0f");
  out.add("timer_late_max_us", t.lateness->maxNs() * 1e-3, "%.0f");
  out.add("write_errors", static_cast<double>(t.writeErrors), "%.0f");
  out.add("cpu_s", cpuS);
  out.add("cpu_percent", t.wallS > 0 ? 100 * cpuS / t.wallS : 0, "%.2f");
  return out.text;
}

void reportSummary(const std::string& text, const std::string& path) {
  std::fprintf(stderr, "link_emulator: summary\n%s", text.c_str());
  if (path.empty()) return;
  FILE* f = std::fopen(path.c_str(), "w");
  if (f) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace linkemu
