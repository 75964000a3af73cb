// The sender's command line, parsed into a configuration value.
#pragma once

#include <cstdint>
#include <string>

#include "sender/controller_setup.h"
#include "sender/frame_gate.h"
#include "sender/levers.h"

constexpr int kMaxSources = 6;
constexpr int kCwvMemMax = 60;
constexpr int kCwvMemMin = 2;
// The camera credential ends up in an HTTP header written into a 10000-byte request buffer;
// anything longer than this could not be sent.
constexpr size_t kMaxAuthLength = 4096;

// Exit statuses of the sender. A refused command line or set-up must not look like success to
// the script or service manager that started the program.
constexpr int kExitUsage = 255;            // no arguments: the usage text
constexpr int kExitCommandLineError = 2;   // a refused command line or credential file
constexpr int kExitSetupError = 2;         // a socket that cannot be created or bound
constexpr int kExitCameraUnreachable = 1;  // a camera's HTTP cannot be reached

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
  // Beyond the usage text (listed by -help); the default keeps the behaviour described there.
  bool keepGoing = false;  // -keepgoing: a camera whose control cannot be reached is retried
  SenderLevers levers;     // everything beyond the usage text that changes a decision
  std::string keyFile;     // -keyfile: seal the flow with this key file; empty = plain
  // -commandreport: a line of the cameras' commands after each log line.
  bool commandReport = false;
};

// Outcome of parsing. When run is false the program prints `message` (already split into
// lines, each ending in a newline) on standard error and ends with `exitStatus`. When run is
// true, `warnings` holds one line for each value accepted although it lies outside the range
// the usage text advises (or is no number and read as 0); the program prints them and goes on.
struct SenderArgsResult {
  bool run = false;
  int exitStatus = 0;
  std::string message;
  std::string warnings;
};

// The usage text, one line each, every line ending in a newline.
std::string senderUsageText();

// What -help prints after the usage text: the options beyond it and the exit statuses.
std::string senderExtendedHelpText();

// What -lowdelay sets (options after it on the command line change their part of it).
void applyLowDelayMode(SenderConfig& cfg);

// Parses the option words from argv[p] on into cfg, up to the first word that is no option
// (has no "-", or is a credential given as @FILE); p ends on that word. run is true when every
// option was good. Shared by the program's command line and the simulator's sender options.
SenderArgsResult parseSenderOptions(int argc, const char* const* argv, int& p, SenderConfig& cfg);

// Parses argv[0..argc-1] into cfg. Reads no word beyond argv[argc - 1]. The positional
// credential may be given as @FILE: the credential is then the file's content without its
// trailing newline, so it need not appear in the process list.
SenderArgsResult parseSenderArgs(int argc, const char* const* argv, SenderConfig& cfg);

// The controller settings that the command line decides (the window is never held open).
ControllerSettings controllerSettingsOf(const SenderConfig& cfg);

// The frame gate's settings that the command line decides (off without -framedeadline).
FrameGateSettings frameGateSettingsOf(const SenderConfig& cfg);
