// Small helpers shared by the tools' command lines.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

// Strict numbers: the whole text must be the number, within [lo, hi].
bool parseIntArg(const char* text, long lo, long hi, long* value);
bool parseDoubleArg(const char* text, double lo, double hi, double* value);
// Hexadecimal 32-bit value, "0x" optional.
bool parseHex32Arg(const char* text, uint32_t* value);

// A picture size "WxH" within the given bounds, W a multiple of widthMultiple and H even (the
// encoders take 4:2:0 pictures).
struct PictureSizeLimits {
  long minWidth, maxWidth, minHeight, maxHeight, widthMultiple;
};
bool parsePictureSize(const std::string& text, const PictureSizeLimits& limits, long* width,
                      long* height);

// A dotted IPv4 address; *addr in network byte order.
bool parseIPv4(const std::string& text, uint32_t* addr);
// "a.b.c.d:port" with a port of 1..65535; *addr in network byte order.
bool parseHostPort(const std::string& text, uint32_t* addr, uint16_t* port);

// A secret given on the command line either as itself or as @FILE (the file's first line, line
// end removed), so that it need not show in the process list. Returns false with a message in
// *error (which never contains the secret) when the file cannot be read or the text is empty.
bool readSecretArg(const std::string& arg, std::string* secret, std::string* error);

// Calls handler on SIGINT and SIGTERM; blocking calls return early (no restart), so that a
// loop sees its stop flag promptly. SIGPIPE is ignored: a peer that closed is a send error.
void onStopSignals(void (*handler)(int));

// Wall-clock microseconds since the Unix epoch (the clock of the media stamp).
uint64_t wallClock_us();
// Monotonic nanoseconds (for schedules and time limits).
uint64_t monotonic_ns();
// Wall-clock seconds, as the tools print them.
double wallSeconds();

// Seconds since construction on the monotonic clock: the t= of the tools' output lines.
class Elapsed {
 public:
  double seconds() const { return static_cast<double>(monotonic_ns() - start_ns_) / 1e9; }

 private:
  uint64_t start_ns_ = monotonic_ns();
};

// Prints "PROGRAM: message" and "(see PROGRAM --help)" on standard error; returns 2, the tools'
// exit status for a bad command line.
int usageError(const char* program, const std::string& message);

// A dotted IPv4 address from network byte order ("?" if it cannot be written).
std::string ipv4Text(uint32_t addr);

}  // namespace tools
