/*
 * Turns text settings for an emulated link into typed values and refuses malformed input with a
 * readable reason. parseSetting handles one KEY=VALUE word; parseSettings and parseControl split a
 * line into words and pass them to it one by one. parseSchedule takes the time off each line and
 * gives the rest to parseControl, so schedule lines and control commands share one grammar.
 * loadSchedule adds reading the text from a file. A failure travels up as false plus a message in
 * *error, to which parseSchedule adds the name and line number.
 */
#include "link_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "link_model/units.h"

namespace linkemu {

namespace {

constexpr linkmodel::NumberSyntax kSyntax = linkmodel::NumberSyntax::kStrtod;

bool splitNumber(const std::string& text, double* value, std::string* unit) {
  return linkmodel::splitNumber(text, kSyntax, value, unit);
}

// Durations without a unit are milliseconds.
constexpr linkmodel::UnitScale kDurationNs[] = {{"", 1e6}, {"ms", 1e6}, {"s", 1e9}, {"us", 1e3}};
// A rate's unit may end in bit/s, bps or bit.
constexpr linkmodel::UnitScale kRateBps[] = {
    {"", 1},         {"bit/s", 1},  {"bps", 1},      {"bit", 1},      {"k", 1e3},
    {"kbit/s", 1e3}, {"kbps", 1e3}, {"kbit", 1e3},   {"K", 1e3},      {"Kbit/s", 1e3},
    {"Kbps", 1e3},   {"Kbit", 1e3}, {"M", 1e6},      {"Mbit/s", 1e6}, {"Mbps", 1e6},
    {"Mbit", 1e6},   {"G", 1e9},    {"Gbit/s", 1e9}, {"Gbps", 1e9},   {"Gbit", 1e9}};
// Multiples are decimal, so 150kB is 150000 bytes. There is no entry for GB, so queue=10GB is
// refused rather than read as some other size.
constexpr linkmodel::UnitScale kBytes[] = {
    {"", 1}, {"B", 1}, {"kB", 1e3}, {"KB", 1e3}, {"MB", 1e6}};

bool parseDurationNs(const std::string& text, int64_t* ns) {
  double v;
  // The limit is checked before rounding: 1e18 ns is below the int64_t maximum of about 9.22e18,
  // so the conversion cannot overflow. For example, 1e17ms scales to 1e23 ns and is refused here.
  if (!linkmodel::scaledValue(text, kSyntax, kDurationNs, &v) || v > 1e18) return false;
  *ns = static_cast<int64_t>(std::llround(v));
  return true;
}

bool parseRate(const std::string& text, double* bps) {
  // The words for no limit are matched before any number parsing and give -1, which parseSetting
  // lets through because its lower bound of 1 bit/s applies to values from 0 up.
  if (text == "inf" || text == "unlimited") {
    *bps = -1;
    return true;
  }
  return linkmodel::scaledValue(text, kSyntax, kRateBps, bps);
}

bool parseBytes(const std::string& text, int64_t* bytes) {
  double v;
  // As with durations, the bound comes before the rounding, so the result fits int64_t.
  if (!linkmodel::scaledValue(text, kSyntax, kBytes, &v) || v > 1e15) return false;
  *bytes = static_cast<int64_t>(std::llround(v));
  return true;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    // A comma separates just like a blank, so "delay=40ms, queue=300ms" gives two words. Taking
    // '\r' as a separator lets lines with CRLF endings through.
    if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
      // Runs of separators add nothing, so callers never see an empty word.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last word has no separator after it and must be added here.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

bool parseSetting(const std::string& keyValue, Setting* out, std::string* error) {
  // The first '=' splits the word; later ones stay in the value, so a trace path may contain '='.
  const size_t eq = keyValue.find('=');
  if (eq == std::string::npos) {
    *error = "'" + keyValue + "' is not KEY=VALUE";
    return false;
  }
  const std::string key = keyValue.substr(0, eq);
  const std::string value = keyValue.substr(eq + 1);
  // The setting is built locally and moved to *out at the very end, so a refused word leaves *out
  // as it was.
  Setting s;
  // Returns false so that a branch can set the message and leave in one statement.
  auto bad = [&](const char* what) {
    *error = "bad " + key + " '" + value + "' (expected " + what + ")";
    return false;
  };
  if (key == "rate") {
    s.key = SettingKey::Rate;
    // Less than 1 bit/s is no link; far less makes one packet outlast the nanosecond clock.
    if (!parseRate(value, &s.rateBps) || (s.rateBps >= 0 && !(s.rateBps >= 1)) ||
        !std::isfinite(s.rateBps))
      return bad("bit/s such as 6M, 800k or inf");
  } else if (key == "trace") {
    s.key = SettingKey::Trace;
    auto trace = std::make_shared<Trace>();
    // loadTrace writes its own message with file and line, so it is passed on without going
    // through bad().
    if (!linkmodel::loadTrace(value, linkmodel::kEmulatorTraceRules, trace.get(), error))
      return false;
    s.trace = trace;
  } else if (key == "queue") {
    s.key = SettingKey::Queue;
    // The last letter decides the meaning: 300ms is a time and 150kB a size. A bare 150000
    // therefore counts as bytes here, although a bare number means milliseconds for the other
    // duration settings.
    if (!value.empty() && value.back() == 's') {
      if (!parseDurationNs(value, &s.ns) || s.ns <= 0) return bad("a time such as 300ms");
    } else if (!parseBytes(value, &s.bytes) || s.bytes <= 0) {
      return bad("bytes such as 150000 or 150kB, or a time such as 300ms");
    }
  } else if (key == "delay" || key == "jitter") {
    s.key = key == "delay" ? SettingKey::Delay : SettingKey::Jitter;
    if (!parseDurationNs(value, &s.ns)) return bad("a time such as 40ms");
  } else if (key == "outage") {
    s.key = SettingKey::Outage;
    if (!parseDurationNs(value, &s.ns)) return bad("a time such as 2s");
  } else if (key == "ce") {
    s.key = SettingKey::Ce;
    if (value == "off") {
      // A negative value marks "off", which keeps it distinct from a threshold of 0 ns.
      s.ns = -1;
    } else if (!parseDurationNs(value, &s.ns)) {
      return bad("a queueing delay such as 20ms, or off");
    }
  } else if (key == "loss" || key == "reorder" || key == "duplicate") {
    s.key = key == "loss"      ? SettingKey::Loss
            : key == "reorder" ? SettingKey::Reorder
                               : SettingKey::Duplicate;
    double v;
    std::string unit;
    if (!splitNumber(value, &v, &unit) || !(unit.empty() || unit == "%"))
      return bad("a probability such as 0.01 or 1%");
    // Percent is converted before the range check, so 100% becomes 1 and passes while 150% becomes
    // 1.5 and is refused.
    if (unit == "%") v /= 100.0;
    if (v < 0 || v > 1) return bad("a probability from 0 to 1");
    s.fraction = v;
  } else {
    *error = "unknown setting '" + key +
             "' (rate, trace, queue, delay, jitter, loss, ce, outage, reorder, duplicate)";
    return false;
  }
  *out = std::move(s);
  return true;
}

// Appends to *out and stops at the first bad word; settings accepted before it stay in *out. Text
// without words succeeds and adds nothing, unlike parseControl.
bool parseSettings(const std::string& text, std::vector<Setting>* out, std::string* error) {
  for (const std::string& w : words(text)) {
    Setting s;
    if (!parseSetting(w, &s, error)) return false;
    out->push_back(std::move(s));
  }
  return true;
}

bool parseDirection(const std::string& word, int* dirs) {
  if (word == "up") {
    *dirs = kUp;
  } else if (word == "down") {
    *dirs = kDown;
  } else if (word == "both") {
    *dirs = kBoth;
  } else {
    return false;
  }
  return true;
}

// *dirs is set before the settings are parsed, and settings are appended as they pass, so both
// outputs may have changed when this returns false. Callers should use them only after true.
bool parseControl(const std::string& line, int* dirs, std::vector<Setting>* out,
                  std::string* error) {
  std::vector<std::string> w = words(line);
  if (w.empty() || !parseDirection(w[0], dirs)) {
    *error = "expected up, down or both, then KEY=VALUE settings";
    return false;
  }
  if (w.size() < 2) {
    *error = "no setting after the direction";
    return false;
  }
  for (size_t i = 1; i < w.size(); ++i) {
    Setting s;
    if (!parseSetting(w[i], &s, error)) return false;
    out->push_back(std::move(s));
  }
  return true;
}

bool parseSchedule(const std::string& text, const std::string& name,
                   std::vector<ScheduledSetting>* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  // Entries are collected here and moved to *out after the last line passes, so a bad line leaves
  // the caller's schedule unchanged.
  std::vector<ScheduledSetting> result;
  while (std::getline(in, line)) {
    ++lineNo;
    const size_t hash = line.find('#');
    // The comment is cut before the line is split, so '#' cannot be part of a value such as a
    // trace path.
    if (hash != std::string::npos) line.erase(hash);
    std::vector<std::string> w = words(line);
    // Blank and comment lines are skipped after lineNo has counted them, so messages match the
    // line numbers of the file.
    if (w.empty()) continue;
    auto fail = [&](const std::string& why) {
      *error = name + ":" + std::to_string(lineNo) + ": " + why;
      return false;
    };
    double seconds;
    std::string unit;
    if (!splitNumber(w[0], &seconds, &unit) || !(unit.empty() || unit == "s"))
      return fail("'" + w[0] + "' is not a time in seconds");
    // Beyond about 30 years the time no longer fits the nanosecond clock of the run.
    if (seconds > 1e9) return fail("time " + w[0] + " s is out of range");
    int dirs;
    std::vector<Setting> settings;
    std::string why;
    // Only separators can stand before the first word, so find() hits the time itself and the rest
    // starts right after it: "10 up rate=2M" leaves " up rate=2M".
    const std::string rest = line.substr(line.find(w[0]) + w[0].size());
    if (!parseControl(rest, &dirs, &settings, &why)) return fail(why);
    // A line with several settings becomes several entries with the same time and directions, so
    // each can be applied on its own.
    for (Setting& s : settings) {
      ScheduledSetting e;
      e.atNs = static_cast<int64_t>(std::llround(seconds * 1e9));
      e.dirs = dirs;
      e.setting = std::move(s);
      result.push_back(std::move(e));
    }
  }
  // The sort must be stable: entries with equal times, including those from one line, have to stay
  // in the order they were written.
  std::stable_sort(
      result.begin(), result.end(),
      [](const ScheduledSetting& a, const ScheduledSetting& b) { return a.atNs < b.atNs; });
  *out = std::move(result);
  return true;
}

bool loadSchedule(const std::string& path, std::vector<ScheduledSetting>* out, std::string* error) {
  std::string text;
  if (!linkmodel::readFile(path, &text)) {
    *error = path + ":0: cannot open the file";
    return false;
  }
  return parseSchedule(text, path, out, error);
}

}  // namespace linkemu
