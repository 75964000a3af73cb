#include "receiver/options.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/port_number.h"

const char kReceiverUsage[] = "Usage :\n >brenso_receiver incoming_ip incoming_port\n";

const char kReceiverExtendedHelp[] =
    "Further options, before incoming_ip (off unless given):\n"
    " -keyfile FILE : Seal (encrypt and authenticate) every datagram to and from the sender\n"
    "                 with the key in FILE (brenso_keygen); the sender needs the same key\n"
    "                 file. A missing or unsafe key file ends the receiver (status 2)\n"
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
  out.inPortText = argv[p + 1];
  // inet_pton accepts only the four-part dotted decimal form; anything else would leave the
  // feedback destination all zero and the source check comparing against nothing sensible.
  if (inet_pton(AF_INET, argv[p], &out.inAddr) != 1) return ReceiverOptionsResult::kBadAddress;
  // Text that is no port would otherwise be port 0, a random port nobody sends to.
  if (!readPortNumber(argv[p + 1], out.inPort)) return ReceiverOptionsResult::kBadPort;
  return ReceiverOptionsResult::kOk;
}
