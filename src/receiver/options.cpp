#include "receiver/options.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

const char kReceiverUsage[] = "Usage :\n >brenso_receiver incoming_ip incoming_port\n";

const char kReceiverExtendedHelp[] =
    "Further options, before incoming_ip (off unless given):\n"
    " -keyfile FILE : Seal (encrypt and authenticate) every datagram to and from the sender\n"
    "                 with the key in FILE (brenso_keygen); the sender needs the same key file\n"
    " -help         : This text\n";

ReceiverOptionsResult parseReceiverOptions(int argc, const char* const* argv,
                                           ReceiverOptions& out) {
  int p = 1;
  // Options are matched by substring like the sender's; the sender's address never holds them.
  while (p < argc) {
    if (std::strstr(argv[p], "-help") != nullptr) return ReceiverOptionsResult::kHelp;
    if (std::strstr(argv[p], "-keyfile") == nullptr) break;
    if (p + 1 >= argc) return ReceiverOptionsResult::kUsage;
    out.keyFile = argv[p + 1];
    p += 2;
  }
  if (argc - p < 2) return ReceiverOptionsResult::kUsage;
  out.inIp = argv[p];
  out.inPort = atoi(argv[p + 1]);
  // inet_pton accepts only the four-part dotted decimal form; anything else would leave the
  // feedback destination all zero and the source check comparing against nothing sensible.
  if (inet_pton(AF_INET, argv[p], &out.inAddr) != 1) return ReceiverOptionsResult::kBadAddress;
  return ReceiverOptionsResult::kOk;
}
