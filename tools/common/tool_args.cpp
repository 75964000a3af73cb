/*
 * Checked conversion of argument text into numbers, addresses and credentials, plus small wrappers
 * for signals, clocks and error output. The parsers return false on malformed or out-of-range
 * text, and integers all go through parseDecimalInt. IPv4 addresses stay in network byte order
 * throughout, while ports are in host order.
 */
#include "tool_args.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "http_request.h"

namespace tools {

bool parseIntArg(const char* text, long lo, long hi, long* value) {
  return text != nullptr && parseDecimalInt(text, lo, hi, value);
}

// Splits at the first 'x', so "640x480x2" fails because "480x2" is not a plain number. The
// divisibility tests run only after both numbers have parsed. *width may already be overwritten
// when the result is false.
bool parsePictureSize(const std::string& text, const PictureSizeLimits& limits, long* width,
                      long* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  return parseIntArg(text.substr(0, x).c_str(), limits.minWidth, limits.maxWidth, width) &&
         parseIntArg(text.substr(x + 1).c_str(), limits.minHeight, limits.maxHeight, height) &&
         *width % limits.widthMultiple == 0 && *height % 2 == 0;
}

bool parseDoubleArg(const char* text, double lo, double hi, double* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  double v = std::strtod(text, &end);
  // strtod accepts "nan" and "inf"; a NaN would slip through both range comparisons, hence the
  // isfinite test.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
  *value = v;
  return true;
}

bool parseHex32Arg(const char* text, uint32_t* value) {
  if (text == nullptr) return false;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  size_t n = std::strlen(text);
  // Eight digits fill 32 bits exactly, so the shift below never pushes out a set bit. A bare "0x"
  // has no digits left and is refused.
  if (n == 0 || n > 8) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

bool parseIPv4(const std::string& text, uint32_t* addr) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *addr = a.s_addr;
  return true;
}

bool parseHostPort(const std::string& text, uint32_t* addr, uint16_t* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  long p = 0;
  // The port is checked before parseIPv4 writes *addr, so a failure leaves both outputs untouched.
  if (!parseDecimalInt(text.substr(colon + 1), 1, 65535, &p)) return false;
  if (!parseIPv4(text.substr(0, colon), addr)) return false;
  *port = static_cast<uint16_t>(p);
  return true;
}

// An argument starting with '@' names a file whose first line is the credential; any other is the
// credential itself. An empty file ends in the same error as an empty argument, and *secret is
// written only on success.
bool readSecretArg(const std::string& arg, std::string* secret, std::string* error) {
  std::string value = arg;
  if (!arg.empty() && arg[0] == '@') {
    std::FILE* f = std::fopen(arg.c_str() + 1, "r");
    if (f == nullptr) {
      *error = "cannot read credential file " + arg.substr(1) + ": " + std::strerror(errno);
      return false;
    }
    char line[4096];
    value.clear();
    if (std::fgets(line, sizeof(line), f) != nullptr) value = line;
    std::fclose(f);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  }
  if (value.empty()) {
    *error = "the credential is empty";
    return false;
  }
  *secret = value;
  return true;
}

void onStopSignals(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // With SIGPIPE ignored, writing to a closed pipe or connection fails with EPIPE instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);
}

uint64_t wallClock_us() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

// Unlike wallClock_us, this does not jump when the system time is set, so it suits measuring
// durations; its value means nothing on another machine.
uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

double wallSeconds() {
  return static_cast<double>(wallClock_us()) / 1e6;
}

// Returns the exit status 2, so a caller can print the error and return in one statement.
int usageError(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n(see %s --help)\n", program, message.c_str(), program);
  return 2;
}

std::string ipv4Text(uint32_t addr) {
  char text[INET_ADDRSTRLEN] = "?";
  in_addr a{};
  a.s_addr = addr;
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

}  // namespace tools
