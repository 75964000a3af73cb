// Fuzz target of the opening path. The first input byte chooses between two forms:
//  - even: the rest is one datagram, opened by an opener that has already taken one genuine
//    datagram of a known run (so headers naming that run reach the replay window). It must be
//    refused: nobody without the key can make a tag.
//  - odd: the rest is a script of steps that seal genuine datagrams in one or more runs of a
//    sealer (restarts with clocks going forward or back), deliver, replay, reorder and alter them
//    and let time pass. Whatever the order, a genuine datagram opens with its original content,
//    an altered one never opens, and a datagram opens a second time only when its run had been
//    forgotten (more restarts than run slots) and was taken on again after the peer had been
//    silent for kRunSilence_us: the one replay that bounded memory cannot refuse.
// Genuine datagrams are opened in place, as the programs open them; raw and altered ones both
// ways (into a buffer of their own and in place).
// A violated rule aborts with its place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "secure_flow.h"

namespace {

using secure::kSealOverheadBytes;

constexpr size_t kMaxPlain = 2048;
constexpr int kSlots = 64;
constexpr secure::RunId kKnownRun = {1000, 7};
// Restarts beyond this many in one input are ignored.
constexpr uint64_t kMaxRuns = 4096;

struct Slot {
  bool used = false;
  bool opened = false;
  secure::RunId run;
  uint64_t counter = 0;
  size_t plainLen = 0;
  size_t sealedLen = 0;
  uint8_t sealed[kMaxPlain + kSealOverheadBytes];
};

Slot slots[kSlots];
uint8_t plain[kMaxPlain];
uint8_t opened[kMaxPlain];
uint8_t sealedBuf[kMaxPlain + kSealOverheadBytes];

const secure::Key& fuzzKey() {
  static secure::Key key = [] {
    secure::Key k;
    for (size_t i = 0; i < secure::kKeyBytes; i++) k.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return k;
  }();
  return key;
}

uint8_t contentByte(const secure::RunId& run, uint64_t counter, size_t i) {
  return static_cast<uint8_t>(run.salt ^ run.startSecond ^ (counter * 31) ^ i);
}

void fillPlain(const secure::RunId& run, uint64_t counter, size_t n) {
  for (size_t i = 0; i < n; i++) plain[i] = contentByte(run, counter, i);
}

void rawDatagram(const uint8_t* data, size_t size) {
  secure::FlowSealer sealer(fuzzKey(), secure::Direction::kSenderToReceiver, kKnownRun);
  secure::FlowOpener opener(fuzzKey(), secure::Direction::kSenderToReceiver);
  fillPlain(kKnownRun, 0, 100);
  size_t n = sealer.seal(plain, 100, sealedBuf, sizeof sealedBuf);
  FUZZ_CHECK(opener.open(sealedBuf, n, opened, sizeof opened, 0) == 100);
  FUZZ_CHECK(opener.open(data, size, opened, sizeof opened, 1000) == 0);
  if (size > sizeof sealedBuf) return;
  std::memcpy(sealedBuf, data, size);
  FUZZ_CHECK(opener.openInPlace(sealedBuf, size, 1000) == 0);
}

class Script {
 public:
  Script(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  void run() {
    restart(1000);
    while (p_ < end_) {
      uint8_t op = next();
      switch (op % 6) {
        case 0:
          sealOne(1 + size_t{next()} * 8, (op & 8) != 0);
          break;
        case 1:
          deliver(slots[next() % kSlots]);
          break;
        case 2:
          deliverAltered(slots[next() % kSlots], next());
          break;
        case 3:
          // A restart; its clock may have gone back or forward by a second.
          restart(startSecond_ + (next() % 3) - 1);
          break;
        case 4:
          now_us_ += uint64_t{next()} * 20000;
          break;
        case 5:
          for (int i = next() * 5; i > 0; i--) sealOne(1, false, false);
          break;
      }
    }
  }

 private:
  uint8_t next() { return p_ < end_ ? *p_++ : 0; }

  void restart(uint32_t startSecond) {
    if (runs_ + 1 >= kMaxRuns) return;
    startSecond_ = startSecond;
    run_ = {startSecond, ++runs_};
    sealer_ =
        std::make_unique<secure::FlowSealer>(fuzzKey(), secure::Direction::kSenderToReceiver, run_);
  }

  void sealOne(size_t n, bool deliverNow, bool record = true) {
    uint64_t counter = sealer_->nextCounter();
    fillPlain(run_, counter, n);
    Slot& s = record ? slots[nextSlot_++ % kSlots] : scratch_;
    s.sealedLen = sealer_->seal(plain, n, s.sealed, sizeof s.sealed);
    FUZZ_CHECK(s.sealedLen == n + kSealOverheadBytes);
    s.used = true;
    s.opened = false;
    s.run = run_;
    s.counter = counter;
    s.plainLen = n;
    if (deliverNow || !record) deliver(s);
  }

  void deliver(Slot& s) {
    if (!s.used) return;
    uint64_t runsBefore = opener_.counters().newRuns;
    std::memcpy(sealedBuf, s.sealed, s.sealedLen);
    size_t n = opener_.openInPlace(sealedBuf, s.sealedLen, now_us_);
    if (n == 0) return;
    const uint8_t* opened = sealedBuf + secure::kSealHeaderBytes;
    uint64_t run = s.run.salt;
    if (opener_.counters().newRuns != runsBefore) {
      if (taken_[run]) {
        // Taken on again: only after silence, and then its datagrams may open once more.
        FUZZ_CHECK(anyOpened_ && now_us_ >= lastOpen_us_ + secure::kRunSilence_us);
        for (Slot& other : slots) {
          if (other.run == s.run) other.opened = false;
        }
      }
      taken_[run] = true;
    }
    FUZZ_CHECK(!s.opened && n == s.plainLen);
    for (size_t i = 0; i < n; i++) FUZZ_CHECK(opened[i] == contentByte(s.run, s.counter, i));
    s.opened = true;
    anyOpened_ = true;
    lastOpen_us_ = now_us_;
  }

  void deliverAltered(const Slot& s, uint8_t where) {
    if (!s.used) return;
    std::memcpy(sealedBuf, s.sealed, s.sealedLen);
    size_t bit = (size_t{where} * 37) % (s.sealedLen * 8);
    sealedBuf[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    FUZZ_CHECK(opener_.open(sealedBuf, s.sealedLen, opened, sizeof opened, now_us_) == 0);
    FUZZ_CHECK(opener_.openInPlace(sealedBuf, s.sealedLen, now_us_) == 0);
  }

  const uint8_t* p_;
  const uint8_t* end_;
  secure::FlowOpener opener_{fuzzKey(), secure::Direction::kSenderToReceiver};
  std::unique_ptr<secure::FlowSealer> sealer_;
  uint32_t startSecond_ = 0;
  secure::RunId run_;
  uint64_t runs_ = 0;
  uint64_t now_us_ = 0;
  unsigned nextSlot_ = 0;
  Slot scratch_;
  bool taken_[kMaxRuns] = {};
  bool anyOpened_ = false;
  uint64_t lastOpen_us_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    rawDatagram(data + 1, size - 1);
  } else {
    for (Slot& s : slots) s.used = false;
    Script(data + 1, size - 1).run();
  }
  return 0;
}
