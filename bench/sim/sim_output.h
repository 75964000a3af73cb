// Files and lines that a run writes: per-packet and per-interval CSV, the
// senders' log lines, a JSON summary and the one-line summary.
#pragma once

#include <string>

#include "sim_metrics.h"
#include "sim_record.h"

namespace sim {

bool writePacketsCsv(const RunData& d, const std::string& path);
bool writeIntervalsCsv(const RunData& d, uint64_t bin_us, const std::string& path);
bool writeSenderLogs(const RunData& d, const std::string& dir);
bool writeSummaryJson(const RunData& d, const Summary& s, const std::string& path);
std::string summaryLine(const RunData& d, const Summary& s);

}  // namespace sim
