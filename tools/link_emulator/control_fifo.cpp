/*
 * Turns the bytes arriving on a named pipe into setting changes: text gathers in pending_ until a
 * newline completes a line, which is then parsed and handed to the caller's callback.
 */
#include "control_fifo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "emulator_options.h"

namespace linkemu {

ControlFifo::ControlFifo(const std::string& path) {
  if (path.empty()) return;
  // Opened read-write so the FIFO never reports end-of-file when a writer closes it.
  fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) dieErrno("cannot open control FIFO " + path);
}

void ControlFifo::readLines(const Apply& apply) {
  char buf[4096];
  const ssize_t n = read(fd_, buf, sizeof(buf));
  // A read may end in mid-line: "up ra" stays in pending_ until "te=6M" and its newline arrive.
  if (n > 0) pending_.append(buf, static_cast<size_t>(n));
  size_t nl;
  while ((nl = pending_.find('\n')) != std::string::npos) {
    const std::string line = pending_.substr(0, nl);
    // Erased before parsing, so a refused line is not tried again.
    pending_.erase(0, nl + 1);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    int dirs;
    std::vector<Setting> settings;
    std::string error;
    if (!parseControl(line, &dirs, &settings, &error)) {
      std::fprintf(stderr, "link_emulator: control '%s' refused: %s\n", line.c_str(),
                   error.c_str());
      continue;
    }
    apply(dirs, settings, line);
  }
}

}  // namespace linkemu
