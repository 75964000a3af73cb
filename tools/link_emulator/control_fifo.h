// The control FIFO: changes ("up|down|both KEY=VALUE ...") written by another program while the
// link runs, one per line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "link_settings.h"

namespace linkemu {

class ControlFifo {
 public:
  // Opens the FIFO at path (exits with a message when it cannot); an empty path: no FIFO.
  explicit ControlFifo(const std::string& path);
  ControlFifo(const ControlFifo&) = delete;
  ControlFifo& operator=(const ControlFifo&) = delete;

  // The descriptor to poll, -1 without a FIFO.
  int fd() const { return fd_; }

  using Apply =
      std::function<void(int dirs, const std::vector<Setting>& settings, const std::string& line)>;
  // Reads what has arrived and hands each complete line's settings to apply; a line that does
  // not parse is reported on standard error and changes nothing, blank lines are skipped.
  void readLines(const Apply& apply);

 private:
  int fd_ = -1;
  std::string pending_;  // the start of a line whose end has not arrived yet
};

}  // namespace linkemu
