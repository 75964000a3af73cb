// Command line of the receiver program: the sender's IPv4 address and the UDP port that both
// programs use. Parsing is kept apart from the program so that its outcomes can be tested.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// Printed to standard error, as it stands, when fewer than two arguments are given.
extern const char kReceiverUsage[];
// The options beyond the usage text, printed after it by -help.
extern const char kReceiverExtendedHelp[];

// Exit statuses of the receiver. A refused command line or set-up must not look like success to
// the script or service manager that started the program.
constexpr int kReceiverExitUsage = 255;           // too few arguments: the usage text
constexpr int kReceiverExitHelp = 0;              // -help: the usage text and the options
constexpr int kReceiverExitCommandLineError = 2;  // a refused address or port
constexpr int kReceiverExitSetupError = 2;        // a socket that cannot be created or bound
constexpr int kReceiverExitReceiveFailed = 1;     // receiving failed: the end of the program

enum class ReceiverOptionsResult {
  kOk,          // options stored
  kUsage,       // too few arguments: print kReceiverUsage, kReceiverExitUsage
  kBadAddress,  // the sender address is not a dotted IPv4 address: report it, exit status 2
  kBadPort,     // the port is not a whole number from 1 to 65535: report it, exit status 2
  kHelp,        // -help: print kReceiverUsage and kReceiverExtendedHelp, kReceiverExitHelp
};

struct ReceiverOptions {
  const char* inIp = nullptr;        // the argument as given, used in messages
  in_addr inAddr{};                  // the sender's address, network byte order
  const char* inPortText = nullptr;  // the port argument as given, used in messages
  int inPort = 0;
  const char* keyFile = nullptr;  // -keyfile FILE: seal the flow with this key file
};

// Options (-keyfile FILE, -help) may come first; then the sender's address and the port.
// Further arguments are ignored.
ReceiverOptionsResult parseReceiverOptions(int argc, const char* const* argv, ReceiverOptions& out);
