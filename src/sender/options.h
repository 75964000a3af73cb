// The sender's command line, parsed into a configuration value.
#pragma once

#include <cstdint>
#include <string>

#include "sender/controller_setup.h"

constexpr int kMaxSources = 6;
constexpr int kCwvMemMax = 60;
constexpr int kCwvMemMin = 2;
// The camera credential ends up in an HTTP header written into a 10000-byte request buffer;
// anything longer than this could not be sent.
constexpr size_t kMaxAuthLength = 4096;

struct SenderConfig {
  std::string auth;  // the camera credential; a secret, never printed
  int nSources = 0;
  std::string out_ip;
  int out_port = 0;
  std::string in_ip[kMaxSources];
  int in_port[kMaxSources] = {};
  uint32_t in_ssrc[kMaxSources] = {};
  float priority[kMaxSources] = {};
  int ect = 0;  // the type-of-service byte itself: its low two bits are the ECN field
  float congestionScaleFactor = 0.9f;
  float delayTarget = 0.1f;  // seconds
  int bytesInFlightHistSize = 5;
  float maxRate = 8192000.0f;  // bit/s
  // Beyond the specified options (listed by -help); each default keeps the specified behaviour.
  std::string keyFile;  // -keyfile: seal the flow with this key file; empty = plain
};

// Outcome of parsing. When run is false the program prints `message` (already split into
// lines, each ending in a newline) on standard error and ends with `exitStatus`.
struct SenderArgsResult {
  bool run = false;
  int exitStatus = 0;
  std::string message;
};

// The usage text, one line each, every line ending in a newline.
std::string senderUsageText();

// The options beyond the usage text, printed after it by -help; the same form.
std::string senderExtendedHelpText();

// Parses argv[0..argc-1] into cfg. Reads no word beyond argv[argc - 1]. The positional
// credential may be given as @FILE: the credential is then the file's content without its
// trailing newline, so it need not appear in the process list.
SenderArgsResult parseSenderArgs(int argc, const char* const* argv, SenderConfig& cfg);

// The controller settings that the command line decides (the window is never held open).
ControllerSettings controllerSettingsOf(const SenderConfig& cfg);
