#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link_model/trace.h"

namespace linkemu {

using linkmodel::Trace;

// One change of a link direction's parameters, written as KEY=VALUE:
//   rate=6M | 800k | 1.5Mbit | 2000000 | inf      capacity in bit/s (inf: no bottleneck)
//   trace=FILE                                     capacity from a trace file
//   queue=300ms | 150000 | 150kB | 1MB             drop-tail limit, as time at the current rate or
//   bytes delay=40ms   jitter=5ms                        one-way propagation delay, extra random
//   delay loss=0.01 | 1%                                 random loss probability ce=20ms | off
//   CE-mark ECN-capable packets queued longer than this outage=2s no capacity for this long,
//   starting now
// Durations without a unit are milliseconds.
//   reorder=0.01 | 1%                              share of packets delivered after the next one
//   duplicate=0.01 | 1%                            share of packets delivered twice
enum class SettingKey { Rate, Trace, Queue, Delay, Jitter, Loss, Ce, Outage, Reorder, Duplicate };

struct Setting {
  SettingKey key = SettingKey::Rate;
  double rateBps = 0;  // Rate; negative means unlimited
  std::shared_ptr<const Trace> trace;
  int64_t bytes = 0;    // Queue given in bytes (0 when given as time)
  int64_t ns = 0;       // Queue as time, Delay, Jitter, Ce (negative: off), Outage
  double fraction = 0;  // Loss, Reorder, Duplicate
};

// Directions a setting applies to.
constexpr int kUp = 1;    // device A to device B (sender to receiver)
constexpr int kDown = 2;  // device B to device A
constexpr int kBoth = kUp | kDown;

bool parseSetting(const std::string& keyValue, Setting* out, std::string* error);
// Several settings separated by blanks or commas.
bool parseSettings(const std::string& text, std::vector<Setting>* out, std::string* error);
// "up", "down" or "both".
bool parseDirection(const std::string& word, int* dirs);

struct ScheduledSetting {
  int64_t atNs = 0;  // from the start of the run
  int dirs = kUp;
  Setting setting;
};

// A schedule file: one change per line, "SECONDS DIRECTION KEY=VALUE [KEY=VALUE ...]", '#' starts
// a comment. The result is ordered by time (lines with the same time keep their order). On
// failure returns false with "NAME:LINE: reason".
bool parseSchedule(const std::string& text, const std::string& name,
                   std::vector<ScheduledSetting>* out, std::string* error);
bool loadSchedule(const std::string& path, std::vector<ScheduledSetting>* out, std::string* error);

// A control command, the same as a schedule line without the time: "DIRECTION KEY=VALUE ...".
bool parseControl(const std::string& line, int* dirs, std::vector<Setting>* out,
                  std::string* error);

}  // namespace linkemu
