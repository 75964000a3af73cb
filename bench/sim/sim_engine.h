// The simulation: the real controller, queues and feedback generator, the
// sender's transmit burst, camera control and log loop, the receiver's
// feedback timing, the video sources and the two links, on one virtual clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sender/options.h"
#include "sim_record.h"
#include "sim_scenario.h"

namespace sim {

struct RunOptions {
  std::string variant = "controller";
  bool openWindow = false;  // the controller's window held open: no congestion control
  bool fixedRate = false;   // cameras ignore commands and stay at their start rate
  // Poll the controller every 10 us also while it grants nothing, as the sender
  // program does; without it the idle polls that cannot change anything are
  // skipped (same result, much faster).
  bool exactPolling = false;
  bool keepLog = true;                         // keep the sender's log lines
  uint64_t deadline_us = kDefaultDeadline_us;  // of the viewer's frame figures
  // Words of the sender's options (as on its command line), applied to every flow on top of
  // the scenario's flow settings.
  std::vector<std::string> senderOptions;
};

// Parses sender option words into cfg with the program's own parser; false with the reason
// when one is refused or a word is no option.
bool applySenderOptions(const std::vector<std::string>& words, SenderConfig& cfg, std::string& err);

class Simulation {
 public:
  Simulation(const Scenario& sc, const RunOptions& opt);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Runs the whole scenario; the result stays in data().
  void run();
  const RunData& data() const { return data_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  RunData data_;
};

}  // namespace sim
