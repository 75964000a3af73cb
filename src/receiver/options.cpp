#include "receiver/options.h"

#include <arpa/inet.h>

#include "common/port_number.h"

const char kReceiverUsage[] = "Usage :\n >brenso_receiver incoming_ip incoming_port\n";

ReceiverOptionsResult parseReceiverOptions(int argc, const char* const* argv,
                                           ReceiverOptions& out) {
  if (argc < 3) return ReceiverOptionsResult::kUsage;
  out.inIp = argv[1];
  out.inPortText = argv[2];
  // inet_pton accepts only the four-part dotted decimal form; anything else would leave the
  // feedback destination all zero and the source check comparing against nothing sensible.
  if (inet_pton(AF_INET, argv[1], &out.inAddr) != 1) return ReceiverOptionsResult::kBadAddress;
  // Text that is no port would otherwise be port 0, a random port nobody sends to.
  if (!readPortNumber(argv[2], out.inPort)) return ReceiverOptionsResult::kBadPort;
  return ReceiverOptionsResult::kOk;
}
