// The link emulator's command line and what it sets: the namespaces and devices, the settings
// each direction starts with, the timed and the live changes, the seed, the logs and the run's
// length.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link_settings.h"

namespace linkemu {

struct EmulatorOptions {
  std::string nsA, nsB, devA = "tunA", devB = "tunB";
  int mtu = 1500;
  std::vector<std::pair<int, Setting>> initial;
  std::vector<ScheduledSetting> schedule;
  std::string controlPath, logPath, intervalPath, summaryPath;
  uint64_t seed = 1;
  bool haveLtePattern = false;
  uint64_t lteSeed = 0;
  double durationS = 0;
  double printPatternS = 0;
  int rtPriority = 50;
  int intervalMs = 100;
};

extern const char kUsage[];

// Reads the command line; prints the usage and exits with 0 for --help, and exits with 2 and a
// message for a bad option.
EmulatorOptions parseOptions(int argc, char** argv);

// Adds the LTE-like pattern's rate steps for the uplink to the schedule (a day of them), in
// time order with the steps already there.
void addLtePattern(EmulatorOptions* o);

// "link_emulator: MESSAGE" on standard error, exit status 2.
[[noreturn]] void die(const std::string& msg);
// The same with the text of errno appended.
[[noreturn]] void dieErrno(const std::string& msg);

}  // namespace linkemu
