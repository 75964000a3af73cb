// Files and lines that a run writes: per-packet and per-interval CSV, the
// senders' log lines, a JSON summary and the one-line summary.
#pragma once

#include <string>

#include "sim_metrics.h"
#include "sim_record.h"

namespace sim {

bool writePacketsCsv(const RunData& d, const std::string& path);
bool writeIntervalsCsv(const RunData& d, uint64_t bin_us, const std::string& path);
// sender_FLOW.log, and commands_FLOW.csv: every bit-rate command the flow's cameras were sent,
// at the sender's clock (camera numbered from 1).
bool writeSenderLogs(const RunData& d, const std::string& dir);
bool writeCommandLogs(const RunData& d, const std::string& dir);
bool writeSummaryJson(const RunData& d, const Summary& s, const std::string& path);
std::string summaryLine(const RunData& d, const Summary& s);

}  // namespace sim
