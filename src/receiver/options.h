// Command line of the receiver program: the sender's IPv4 address and the UDP port that both
// programs use. Parsing is kept apart from the program so that its outcomes can be tested.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// Printed to standard error, as it stands, when fewer than two arguments are given.
extern const char kReceiverUsage[];
// The options beyond the usage text, printed after it by -help.
extern const char kReceiverExtendedHelp[];

enum class ReceiverOptionsResult {
  kOk,          // options stored
  kUsage,       // too few arguments: print kReceiverUsage, exit status 255
  kBadAddress,  // the sender address is not a dotted IPv4 address: report it, exit status 0
  kHelp,        // -help: print kReceiverUsage and kReceiverExtendedHelp, exit status 255
};

struct ReceiverOptions {
  const char* inIp = nullptr;  // the argument as given, used in messages
  in_addr inAddr{};            // the sender's address, network byte order
  int inPort = 0;              // decimal text-to-integer conversion: text that is no number gives 0
  const char* keyFile = nullptr;  // -keyfile FILE: seal the flow with this key file
};

// Options (-keyfile FILE, -help) may come first; then the sender's address and the port.
// Further arguments are ignored.
ReceiverOptionsResult parseReceiverOptions(int argc, const char* const* argv, ReceiverOptions& out);
