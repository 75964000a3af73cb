/*
 * Ties the sender's socket and receiver address to the sealing layer, filters and opens incoming
 * feedback, and sends a burst's packets as one batch.
 */
#include "sender/uplink.h"

bool ReceiverUplink::enableSealing(const char* keyFile, uint32_t startSecond,
                                   std::string& message) {
  return crypto_.enable(keyFile, secure::FlowRole::kSender, startSecond, message);
}

void ReceiverUplink::connect(int fd, const sockaddr_in& receiver) {
  fd_ = fd;
  receiver_ = receiver;
}

const uint8_t* ReceiverUplink::openFeedback(const sockaddr_in& from, uint8_t* datagram,
                                            size_t& size, uint64_t now_us) {
  // Anything from elsewhere is not our receiver's; what does not open is dropped (counted).
  if (from.sin_addr.s_addr != receiver_.sin_addr.s_addr) return nullptr;
  // open() changes size to the opened length, which the keep-alive test below relies on.
  const uint8_t* feedback = crypto_.open(datagram, size, now_us);
  // Keep-alives are 1 byte.
  if (feedback == nullptr || size < 2) return nullptr;
  return feedback;
}

void BurstBatch::send(ReceiverUplink& uplink) {
  // Each packet sits kSealHeadroomBytes into its own row, so it can be sealed in place without a
  // second buffer.
  for (int k = 0; k < taken_; ++k)
    uplink.add(batch_, packets_[k] + secure::kSealHeadroomBytes, sizes_[k], packets_[k],
               sizeof packets_[k]);
  taken_ = 0;
  uplink.send(batch_);
}
