// The sealed flow as the two programs use it: plain (every datagram passes as it is) until a key
// file is given, then every datagram sent is sealed and every datagram received is opened, and
// whatever does not open is dropped here and counted. Built without libsodium, only the plain
// flow exists and a key file is refused.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "secure_flow.h"

namespace secure {

// Room a buffer needs beyond the longest datagram to hold its sealed form.
constexpr size_t kSealRoomBytes = kSealOverheadBytes;
// Room in front of a datagram that is sealed in place (the rest of kSealRoomBytes goes behind).
constexpr size_t kSealHeadroomBytes = kSealHeaderBytes;
// Longest datagram that sendTo seals (the programs send at most a 2000-byte queue slot).
constexpr size_t kMaxSealedInputBytes = 2048;
// Refusal counters are printed at most this often, and only while any is above 0.
constexpr uint64_t kCounterReportInterval_us = 5000000;

// Whether the counter line is due at now_us: something was refused and the last line
// (lastReport_us, 0 for none yet) is kCounterReportInterval_us old.
bool isCounterReportDue(const OpenerCounters& c, uint64_t now_us, uint64_t lastReport_us);

// Which program: the sender seals the sender-to-receiver direction and opens the other one.
enum class FlowRole { kSender, kReceiver };

class FlowCrypto {
 public:
  FlowCrypto();
  ~FlowCrypto();
  FlowCrypto(const FlowCrypto&) = delete;
  FlowCrypto& operator=(const FlowCrypto&) = delete;

  // Loads the key file and turns sealing on for role; startSecond is the wall clock's seconds
  // at program start (orders restarts for the peer). false with a one-line message when the file
  // is missing, unsafe or no key, or when this build has no sealed flow.
  bool enable(const char* keyFile, FlowRole role, uint32_t startSecond, std::string& message);
  // With a key, from an already loaded one (the tests).
  bool enable(const Key& key, FlowRole role, RunId run);
  bool enabled() const { return sealing_ != nullptr; }

  // Bytes a datagram grows by on the wire: 0 when plain.
  size_t overhead() const { return enabled() ? kSealOverheadBytes : 0; }

  // What to send for in[0..n): in itself when plain, else its sealed form written to out (cap
  // bytes, at least n + kSealRoomBytes). wireBytes is set to the length to send. nullptr when
  // sealing failed (nothing is to be sent). Sealed in place, without a copy, when in is
  // out + kSealHeadroomBytes; else in and out must not overlap. Safe from several threads.
  const uint8_t* seal(const void* in, size_t n, uint8_t* out, size_t cap, size_t& wireBytes);

  // sendto() of what seal gives for data[0..n) (sealed: n at most kMaxSealedInputBytes); -1
  // without sending when it cannot be sealed.
  ssize_t sendTo(int fd, const void* data, size_t n, const sockaddr* to, socklen_t toLength);

  // The datagram that datagram[0..n) carries: datagram itself when plain, else its opened form,
  // decrypted in place (it starts kSealHeaderBytes in), with n set to its length, or nullptr when
  // it does not open (then counted; the bytes may be left altered). Prints the refusal counters
  // on standard error when isCounterReportDue. now_us: any monotonic clock in microseconds. One
  // thread opens.
  const uint8_t* open(uint8_t* datagram, size_t& n, uint64_t now_us);

  OpenerCounters counters() const;

 private:
  void reportCounters(uint64_t now_us);

  struct Sealing;  // the sealer and the opener; only in a build with libsodium
  std::unique_ptr<Sealing> sealing_;
  uint64_t lastReport_us_ = 0;
};

}  // namespace secure
