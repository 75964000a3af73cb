// Sealing of the datagrams between the sender and the receiver: every datagram (media, in-band
// log and SSRC-list packets, feedback, keep-alives) is encrypted and authenticated with
// ChaCha20-Poly1305 in its IETF form (libsodium, 96-bit nonce), under a key of its own for each
// run of the sending program: the run key is derived from the direction's key and the run's
// random salt, and the direction keys (one for each way) from the one key of the key file, so
// that a datagram reflected back to its origin never opens.
//
// Sealed datagram:
//   offset 0   1 byte   kSealedMagic (0xC1: its top bits 11 can never start RTP or RTCP of
//                       version 2; a sealed datagram is also never 1 or 32 bytes long)
//   offset 1   4 bytes  start second of the sending run (its wall clock), big-endian
//   offset 5   8 bytes  run salt: 64 random bits drawn anew by every run of the program
//   offset 13  6 bytes  counter, big-endian, 0 for the run's first datagram, +1 for each one
//   offset 19  n bytes  the original datagram, encrypted
//   end       16 bytes  authentication tag over the header (additional data) and the ciphertext
// The nonce is the counter (in 12 bytes, zeros in front). It never repeats under one key, also
// across restarts: every run draws a new salt and so seals under a key of its own (a device
// without a clock battery that starts at the same second again still draws 64 new random bits).
// The run keys are derived once per run on each side, never per datagram.
//
// The opening side keeps a 1024-counter replay window for each of the last few runs of its peer
// and opens datagrams of the current run (the one the latest authentic datagram came in). Another
// run is taken on only once a datagram under it opens, and only if it started later than the
// current run (for a run it does not know: later than the newest run taken so far), or after the
// peer has been silent for kRunSilence_us, so that datagrams recorded from an earlier run can
// neither be replayed nor reset a window while the peer is alive. No heap is used per datagram.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "key_file.h"

namespace secure {

constexpr uint8_t kSealedMagic = 0xC1;
constexpr size_t kSealHeaderBytes = 19;
constexpr size_t kSealTagBytes = 16;
// A run seals at most 2^48 datagrams (thousands of years at any packet rate).
constexpr size_t kSealCounterBytes = 6;
// Bytes a sealed datagram is longer than the original one.
constexpr size_t kSealOverheadBytes = kSealHeaderBytes + kSealTagBytes;

// Counters behind an accepted datagram within one run of the peer; older ones are refused.
constexpr uint64_t kReplayWindow = 1024;
// Runs of the peer whose windows are kept (a restart takes a new one, evicting the one silent
// longest), so that a run stays refused, and its replays too, for this many restarts.
constexpr int kRunSlots = 4;
// After this long without an authentic datagram, a run that did not start later than the newest
// one taken so far is taken on too: a peer whose clock went back at a restart (or that restarted
// within the same second) is accepted after this pause.
constexpr uint64_t kRunSilence_us = 2000000;

enum class Direction : uint64_t {
  kSenderToReceiver = 1,
  kReceiverToSender = 2,
};

// What names one run of a sending program in every datagram header.
struct RunId {
  uint32_t startSecond = 0;  // the wall clock's seconds at program start: orders restarts
  uint64_t salt = 0;         // random: keeps the nonces of two runs apart
  bool operator==(const RunId& o) const { return startSecond == o.startSecond && salt == o.salt; }
};

// A new run: startSecond as given, 64 random bits of salt. The salt is 0 only when the library
// cannot be initialised (a sealer made with it then seals nothing).
RunId newRunId(uint32_t startSecond);

class FlowSealer {
 public:
  // Seals datagrams of one direction for one run. Safe to call seal() from several threads.
  FlowSealer(const Key& key, Direction direction, RunId run);
  ~FlowSealer();
  FlowSealer(const FlowSealer&) = delete;
  FlowSealer& operator=(const FlowSealer&) = delete;

  // Writes the sealed form of in[0..n) to out (cap bytes) and returns its length
  // n + kSealOverheadBytes, or 0 when n is 0, cap is too small or the library failed. Sealing in
  // place: in is out + kSealHeaderBytes (the header goes in front, the tag behind); otherwise in
  // and out must not overlap.
  size_t seal(const uint8_t* in, size_t n, uint8_t* out, size_t cap);

  RunId run() const { return run_; }
  // Counter that the next datagram will carry.
  uint64_t nextCounter() const { return counter_.load(std::memory_order_relaxed); }

 private:
  uint8_t key_[kKeyBytes];  // the run key
  RunId run_;
  bool ready_;
  std::atomic<uint64_t> counter_{0};
};

// Why datagrams were refused (and how many opened), since the opener was made.
struct OpenerCounters {
  uint64_t opened = 0;
  uint64_t tooShort = 0;   // shorter than a sealed datagram of one byte
  uint64_t notSealed = 0;  // first byte is not kSealedMagic (e.g. a plain datagram)
  uint64_t tooLarge = 0;   // would not fit the caller's buffer
  uint64_t badTag = 0;     // does not open: wrong key, other direction's key, altered, forged
  uint64_t replayed = 0;   // counter already accepted in its run
  uint64_t tooOld = 0;     // counter at least kReplayWindow below the run's highest
  uint64_t staleRun = 0;   // run that did not start after the live one (e.g. a recorded old run)
  uint64_t newRuns = 0;    // runs taken on (the first one and each restart of the peer)

  uint64_t refused() const {
    return tooShort + notSealed + tooLarge + badTag + replayed + tooOld + staleRun;
  }
};

class FlowOpener {
 public:
  // Opens datagrams of one direction: give the same direction as the peer's sealer. One thread
  // opens (the one that receives); the counters are read by that thread too.
  FlowOpener(const Key& key, Direction direction);
  ~FlowOpener();
  FlowOpener(const FlowOpener&) = delete;
  FlowOpener& operator=(const FlowOpener&) = delete;

  // Checks and decrypts in[0..n) into out (cap bytes, must not overlap in) and returns the
  // original datagram's length, or 0 when it is refused (then counted). now_us is any monotonic
  // clock in microseconds; it only judges whether the peer's runs are still alive.
  size_t open(const uint8_t* in, size_t n, uint8_t* out, size_t cap, uint64_t now_us);
  // The same in place: the original datagram is then at datagram + kSealHeaderBytes. A refused
  // datagram may be left altered.
  size_t openInPlace(uint8_t* datagram, size_t n, uint64_t now_us);

  const OpenerCounters& counters() const { return counters_; }

 private:
  struct Run {
    bool used = false;
    RunId id;
    uint8_t key[kKeyBytes] = {};             // the run key
    uint64_t top = 0;                        // highest counter accepted
    uint64_t lastOpen_us = 0;                // arrival of the latest authentic datagram
    uint64_t seen[kReplayWindow / 64] = {};  // bit (counter % kReplayWindow) set: accepted
  };

  Run* findRun(const RunId& id);
  // Where a new run goes: an unused slot, else the one (not the current) silent for longest.
  Run* slotForNewRun();
  // Whether a datagram of run (nullptr: a run not known) that started at startSecond may be
  // opened now.
  bool mayOpenRun(const Run* run, uint32_t startSecond, uint64_t now_us) const;
  // The run key of id for a datagram of a run not taken on (yet): derived once for each new
  // salt, so that the datagrams of a restarted peer that arrive before one opens (or a flood of
  // forgeries naming one run) cost no derivation each.
  const uint8_t* keyOfUnknownRun(const RunId& id);
  // Checks in[0..n) and decrypts it into plain (in + kSealHeaderBytes, or cap bytes elsewhere).
  size_t openTo(const uint8_t* in, size_t n, uint8_t* plain, size_t cap, uint64_t now_us);

  uint8_t key_[kKeyBytes];  // the direction key
  bool ready_;
  RunId candidate_;  // salt 0: none
  uint8_t candidateKey_[kKeyBytes] = {};
  Run runs_[kRunSlots];
  Run* current_ = nullptr;    // run of the latest authentic datagram
  uint32_t newestStart_ = 0;  // latest start second of any run taken on
  uint64_t lastOpen_us_ = 0;  // arrival of the latest authentic datagram of any run
  OpenerCounters counters_;
};

// One line "sealed flow: opened N, refused: bad tag N, ..." listing the non-zero refusal counters;
// returns its length (0 and an empty string when nothing was refused).
int formatOpenerCounters(const OpenerCounters& c, char* out, int size);

}  // namespace secure
