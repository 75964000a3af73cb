// One run of the link emulator: the two TUN devices, the two directions between them, the
// logs, and the poll loop that moves packets until a signal or the run's end, then the summary.
#pragma once

#include <cstdint>
#include <cstdio>

#include "control_fifo.h"
#include "emulator_options.h"
#include "link_direction.h"
#include "run_summary.h"

namespace linkemu {

class EmulatorRun {
 public:
  // Creates the devices, opens the control FIFO and the logs, and blocks SIGINT and SIGTERM
  // (they end the loop through a signalfd); exits with a message when any of it fails.
  explicit EmulatorRun(const EmulatorOptions& o);
  ~EmulatorRun();
  EmulatorRun(const EmulatorRun&) = delete;
  EmulatorRun& operator=(const EmulatorRun&) = delete;

  // Runs the poll loop until SIGINT, SIGTERM or --duration, then prints the summary.
  void run();

 private:
  void start();
  int64_t nextDeadline() const;
  void armTimer(int64_t deadline);
  bool pollOnce();  // false once the run is to stop
  void noteTimer(int64_t now);
  void applyDue(int64_t now);
  void applyTo(int dirs, int64_t now, const Setting& s);
  void readTun(int fd, LinkDirection& dir, const char* name);
  void deliver(LinkDirection& dir, int fd, const char* name, int64_t now);
  void record(const char* dir, const PacketRecord& r, const uint8_t* data);
  void intervalRow(int64_t now);
  double unixS(int64_t ns) const;

  const EmulatorOptions& opt_;
  LinkDirection up_, down_;
  int homeNs_ = -1;  // the namespace the program started in
  int fdA_ = -1, fdB_ = -1;
  ControlFifo control_;
  int sigFd_ = -1, timerFd_ = -1;
  FILE* log_ = nullptr;
  FILE* interval_ = nullptr;
  int64_t startNs_ = 0;
  double startRealS_ = 0;
  int64_t stopAtNs_ = 0;
  int64_t intervalNs_ = 0;
  int64_t nextIntervalNs_ = 0;
  size_t nextScheduled_ = 0;
  int64_t armedForNs_ = 0;
  TimerLateness late_;
  int64_t writeErrors_ = 0;
  // The interval log's figures at the previous row.
  int64_t lastRowNs_ = 0;
  double lastCapUp_ = 0, lastCapDown_ = 0;
  int64_t lastBytesUp_ = 0, lastBytesDown_ = 0, lastDropsUp_ = 0, lastDropsDown_ = 0;
};

}  // namespace linkemu
