/*
 * Puts an optional sealing layer between the programs and their datagrams. Until enable has
 * created the sealer and opener, seal and open hand back the caller's own buffer; afterwards they
 * return sealed or opened bytes, or nullptr on failure. A build flag chooses between this and
 * plain-only versions of the same methods, while sendTo works on top of either.
 */
#include "flow_crypto.h"

#include <cstdio>

namespace secure {

bool isCounterReportDue(const OpenerCounters& c, uint64_t now_us, uint64_t lastReport_us) {
  if (c.refused() == 0) return false;
  // The first refusal is reported without waiting. After a line at 7000000, the next can come at
  // 12000000.
  return lastReport_us == 0 || now_us - lastReport_us >= kCounterReportInterval_us;
}

#ifdef BRENSO_SEALED_FLOW

// The two directions are swapped between the roles, so that what one end seals the other opens.
struct FlowCrypto::Sealing {
  Sealing(const Key& key, FlowRole role, RunId run)
      : sealer(
            key,
            role == FlowRole::kSender ? Direction::kSenderToReceiver : Direction::kReceiverToSender,
            run),
        opener(key, role == FlowRole::kSender ? Direction::kReceiverToSender
                                              : Direction::kSenderToReceiver) {}
  FlowSealer sealer;
  FlowOpener opener;
};

bool FlowCrypto::enable(const char* keyFile, FlowRole role, uint32_t startSecond,
                        std::string& message) {
  Key key;
  if (!loadKeyFile(keyFile, key, message)) return false;
  const RunId run = newRunId(startSecond);
  // A run with salt 0 is refused before sealing_ is touched, so a failure here leaves the current
  // mode in force.
  if (run.salt == 0 || !enable(key, role, run)) {
    message = std::string("key file ") + keyFile + ": the crypto library cannot be initialised";
    return false;
  }
  message = "sealed flow on: every datagram to and from the peer is sealed with the key of " +
            std::string(keyFile) + " (" + std::to_string(kSealOverheadBytes) + " bytes more each)";
  return true;
}

bool FlowCrypto::enable(const Key& key, FlowRole role, RunId run) {
  // A repeated call discards the former sealer and opener with their state.
  sealing_.reset(new Sealing(key, role, run));
  return true;
}

const uint8_t* FlowCrypto::seal(const void* in, size_t n, uint8_t* out, size_t cap,
                                size_t& wireBytes) {
  wireBytes = n;
  if (!sealing_) return static_cast<const uint8_t*>(in);
  wireBytes = sealing_->sealer.seal(static_cast<const uint8_t*>(in), n, out, cap);
  // Length 0 means sealing failed; nullptr keeps sendTo from sending anything.
  return wireBytes == 0 ? nullptr : out;
}

const uint8_t* FlowCrypto::open(uint8_t* datagram, size_t& n, uint64_t now_us) {
  if (!sealing_) return datagram;
  n = sealing_->opener.openInPlace(datagram, n, now_us);
  // Runs after opening, so a refusal of this very datagram is already in the counters.
  reportCounters(now_us);
  return n == 0 ? nullptr : datagram + kSealHeaderBytes;
}

OpenerCounters FlowCrypto::counters() const {
  return sealing_ ? sealing_->opener.counters() : OpenerCounters();
}

void FlowCrypto::reportCounters(uint64_t now_us) {
  if (!sealing_) return;
  const OpenerCounters& c = sealing_->opener.counters();
  if (!isCounterReportDue(c, now_us, lastReport_us_)) return;
  char line[256];
  if (formatOpenerCounters(c, line, sizeof line) > 0) std::fprintf(stderr, "%s\n", line);
  // Set even when no line could be formatted, so the next attempt also waits a full interval.
  lastReport_us_ = now_us;
}

#else  // built without libsodium: the plain flow only

struct FlowCrypto::Sealing {};

bool FlowCrypto::enable(const char* keyFile, FlowRole, uint32_t, std::string& message) {
  message = std::string("-keyfile ") + keyFile +
            ": this build has no sealed flow (it was built without libsodium)";
  return false;
}

// The output buffer stays unused here; callers must send from the returned pointer.
const uint8_t* FlowCrypto::seal(const void* in, size_t n, uint8_t*, size_t, size_t& wireBytes) {
  wireBytes = n;
  return static_cast<const uint8_t*>(in);
}

const uint8_t* FlowCrypto::open(uint8_t* datagram, size_t&, uint64_t) {
  return datagram;
}

OpenerCounters FlowCrypto::counters() const {
  return OpenerCounters();
}

void FlowCrypto::reportCounters(uint64_t) {}

#endif

// Defined here rather than in the header because unique_ptr needs the complete Sealing type to
// delete it.
FlowCrypto::FlowCrypto() = default;
FlowCrypto::~FlowCrypto() = default;

ssize_t FlowCrypto::sendTo(int fd, const void* data, size_t n, const sockaddr* to,
                           socklen_t toLength) {
  // A buffer on each call's own stack, so concurrent senders do not share it.
  uint8_t sealed[kMaxSealedInputBytes + kSealRoomBytes];
  size_t wireBytes = 0;
  const uint8_t* datagram = seal(data, n, sealed, sizeof sealed, wireBytes);
  if (datagram == nullptr) return -1;
  // The result counts wire bytes, so for a sealed datagram it exceeds n.
  return sendto(fd, datagram, wireBytes, 0, to, toLength);
}

}  // namespace secure
