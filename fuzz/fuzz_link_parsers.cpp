// The link emulator's text input: capacity traces (under the emulator's rules and the
// simulator's), schedule files, settings words and control lines. The first byte picks the
// parser, the rest is its text. A refusal says where; an accepted
// input holds values the link can run with.
#include <cmath>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "link_model/trace.h"
#include "link_settings.h"

using namespace linkemu;

namespace {

void checkSetting(const Setting& s) {
  switch (s.key) {
    case SettingKey::Rate:
      FUZZ_CHECK(s.rateBps < 0 || (std::isfinite(s.rateBps) && s.rateBps >= 1.0));
      break;
    case SettingKey::Trace:
      FUZZ_CHECK(s.trace != nullptr);
      break;
    case SettingKey::Queue:
      FUZZ_CHECK(s.bytes >= 0 && s.ns >= 0);
      break;
    case SettingKey::Loss:
    case SettingKey::Reorder:
    case SettingKey::Duplicate:
      FUZZ_CHECK(s.fraction >= 0.0 && s.fraction <= 1.0);
      break;
    case SettingKey::Delay:
    case SettingKey::Jitter:
    case SettingKey::Outage:
      FUZZ_CHECK(s.ns >= 0);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t which = in.u8() % 5;
  const std::string text = in.rest();
  // trace=FILE opens the file: keep the fuzzer off device and system files (one of them could
  // block or never end).
  for (const char* dir : {"/dev", "/proc", "/sys"})
    if (text.find(dir) != std::string::npos) return 0;
  std::string error;
  if (which == 0 || which == 4) {
    linkmodel::Trace t;
    const linkmodel::TraceRules& rules =
        which == 0 ? linkmodel::kEmulatorTraceRules : linkmodel::kScenarioTraceRules;
    if (linkmodel::parseTrace(text, "fuzz.trace", rules, &t, &error)) {
      FUZZ_CHECK(!t.times_ms.empty() && t.period_ms >= 1 && t.period_ms <= rules.maxMs);
      for (size_t k = 1; k < t.times_ms.size(); ++k) FUZZ_CHECK(t.times_ms[k] >= t.times_ms[k - 1]);
      FUZZ_CHECK(t.opportunityTime(int64_t(t.times_ms.size()) * 3, 1000000) >= 0);
      FUZZ_CHECK(std::isfinite(t.meanRateBps()) && t.meanRateBps() > 0);
    } else {
      FUZZ_CHECK(error.rfind("fuzz.trace", 0) == 0);
    }
  } else if (which == 1) {
    std::vector<ScheduledSetting> schedule;
    if (parseSchedule(text, "fuzz.schedule", &schedule, &error)) {
      for (size_t k = 0; k < schedule.size(); ++k) {
        FUZZ_CHECK(schedule[k].atNs >= 0 && (schedule[k].dirs & ~kBoth) == 0);
        if (k > 0) FUZZ_CHECK(schedule[k].atNs >= schedule[k - 1].atNs);
        checkSetting(schedule[k].setting);
      }
    } else {
      FUZZ_CHECK(error.rfind("fuzz.schedule:", 0) == 0);
    }
  } else {
    std::vector<Setting> settings;
    int dirs = 0;
    const bool ok = which == 2 ? parseSettings(text, &settings, &error)
                               : parseControl(text, &dirs, &settings, &error);
    if (ok) {
      for (const Setting& s : settings) checkSetting(s);
    } else {
      FUZZ_CHECK(!error.empty());
    }
  }
  return 0;
}
