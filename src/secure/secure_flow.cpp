#include "secure_flow.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

namespace secure {

namespace {

// crypto_kdf contexts, the same 8 characters on both sides: the direction keys from the key
// file's key, the run keys from a direction key.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "brensofl";
constexpr char kRunKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "brensorn";

constexpr size_t kNonceBytes = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == kSealTagBytes, "tag size");
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == kKeyBytes, "key size");
static_assert(crypto_kdf_KEYBYTES == kKeyBytes, "key file size");
static_assert(kNonceBytes >= kSealCounterBytes, "nonce size");
static_assert(kSealHeaderBytes == 13 + kSealCounterBytes, "header layout");
static_assert(kReplayWindow % 64 == 0, "window in whole words");

constexpr uint64_t kCounterLimit = uint64_t{1} << (8 * kSealCounterBytes);

void putBigEndian(uint8_t* p, int bytes, uint64_t v) {
  for (int i = bytes - 1; i >= 0; i--) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

uint64_t getBigEndian(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | p[i];
  return v;
}

// The header's counter in the nonce's last bytes, zeros in front: unique per datagram of a run,
// and every run has a key of its own.
void nonceFromHeader(const uint8_t* header, uint8_t* nonce) {
  std::memset(nonce, 0, kNonceBytes - kSealCounterBytes);
  std::memcpy(nonce + kNonceBytes - kSealCounterBytes,
              header + kSealHeaderBytes - kSealCounterBytes, kSealCounterBytes);
}

// The direction's key, derived from the key file's key; false when libsodium is unusable.
bool deriveDirectionKey(const Key& key, Direction direction, uint8_t* out) {
  if (!sodiumReady()) return false;
  return crypto_kdf_derive_from_key(out, kKeyBytes, static_cast<uint64_t>(direction), kKdfContext,
                                    key.bytes) == 0;
}

// The key one run of the peer seals under: from the direction key and the run's salt.
bool deriveRunKey(const uint8_t* directionKey, uint64_t salt, uint8_t* out) {
  return crypto_kdf_derive_from_key(out, kKeyBytes, salt, kRunKdfContext, directionKey) == 0;
}

bool deriveSealerKey(const Key& key, Direction direction, uint64_t salt, uint8_t* out) {
  uint8_t directionKey[kKeyBytes];
  bool ok =
      deriveDirectionKey(key, direction, directionKey) && deriveRunKey(directionKey, salt, out);
  sodium_memzero(directionKey, sizeof directionKey);
  return ok;
}

bool seenBit(const uint64_t* seen, uint64_t counter) {
  uint64_t i = counter % kReplayWindow;
  return (seen[i / 64] >> (i % 64)) & 1u;
}

void setBit(uint64_t* seen, uint64_t counter) {
  uint64_t i = counter % kReplayWindow;
  seen[i / 64] |= uint64_t{1} << (i % 64);
}

void clearBit(uint64_t* seen, uint64_t counter) {
  uint64_t i = counter % kReplayWindow;
  seen[i / 64] &= ~(uint64_t{1} << (i % 64));
}

}  // namespace

RunId newRunId(uint32_t startSecond) {
  RunId id;
  id.startSecond = startSecond;
  if (!sodiumReady()) return id;
  // 0 stands for "no salt"; a zero draw is drawn again.
  while (id.salt == 0) randombytes_buf(&id.salt, sizeof id.salt);
  return id;
}

FlowSealer::FlowSealer(const Key& key, Direction direction, RunId run)
    : run_(run), ready_(run.salt != 0 && deriveSealerKey(key, direction, run.salt, key_)) {}

FlowSealer::~FlowSealer() {
  sodium_memzero(key_, sizeof key_);
}

size_t FlowSealer::seal(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  if (!ready_ || n == 0 || cap < kSealOverheadBytes || n > cap - kSealOverheadBytes) return 0;
  uint64_t counter = counter_.fetch_add(1, std::memory_order_relaxed);
  // A run would need thousands of years at any packet rate to get here; from then on every seal
  // is refused, so the counter never wraps and repeats a nonce.
  if (counter >= kCounterLimit) return 0;
  out[0] = kSealedMagic;
  putBigEndian(out + 1, 4, run_.startSecond);
  putBigEndian(out + 5, 8, run_.salt);
  putBigEndian(out + 13, kSealCounterBytes, counter);
  uint8_t nonce[kNonceBytes];
  nonceFromHeader(out, nonce);
  // Detached: the ciphertext takes the original's place (libsodium allows the two to be one),
  // the tag goes behind it.
  uint8_t* body = out + kSealHeaderBytes;
  if (crypto_aead_chacha20poly1305_ietf_encrypt_detached(
          body, body + n, nullptr, in, n, out, kSealHeaderBytes, nullptr, nonce, key_) != 0) {
    return 0;
  }
  return n + kSealOverheadBytes;
}

FlowOpener::FlowOpener(const Key& key, Direction direction)
    : ready_(deriveDirectionKey(key, direction, key_)) {}

FlowOpener::~FlowOpener() {
  sodium_memzero(key_, sizeof key_);
  sodium_memzero(candidateKey_, sizeof candidateKey_);
  for (Run& r : runs_) sodium_memzero(r.key, sizeof r.key);
}

FlowOpener::Run* FlowOpener::findRun(const RunId& id) {
  for (Run& r : runs_) {
    if (r.used && r.id == id) return &r;
  }
  return nullptr;
}

FlowOpener::Run* FlowOpener::slotForNewRun() {
  Run* pick = nullptr;
  for (Run& r : runs_) {
    if (!r.used) return &r;
    if (&r != current_ && (pick == nullptr || r.lastOpen_us < pick->lastOpen_us)) pick = &r;
  }
  return pick;
}

bool FlowOpener::mayOpenRun(const Run* run, uint32_t startSecond, uint64_t now_us) const {
  // Only the current run (the one the latest authentic datagram came in) is open. A datagram of
  // any other run that opens is genuine but may have been recorded long ago, also from a run this
  // opener has forgotten. A run that started later than the current one (for an unknown run:
  // than the newest run ever taken) is a restart of the peer. Any other is taken only after the
  // peer fell silent, which is how a restart looks whose clock went back (or that came within
  // the same second); while the peer is alive, recorded old runs are thus never taken on.
  if (current_ == nullptr || run == current_) return true;
  if (now_us >= lastOpen_us_ + kRunSilence_us) return true;
  return startSecond > (run != nullptr ? current_->id.startSecond : newestStart_);
}

const uint8_t* FlowOpener::keyOfUnknownRun(const RunId& id) {
  if (!(candidate_ == id)) {
    candidate_ = RunId();
    if (!ready_ || !deriveRunKey(key_, id.salt, candidateKey_)) return nullptr;
    candidate_ = id;
  }
  return candidateKey_;
}

size_t FlowOpener::open(const uint8_t* in, size_t n, uint8_t* out, size_t cap, uint64_t now_us) {
  return openTo(in, n, out, cap, now_us);
}

size_t FlowOpener::openInPlace(uint8_t* datagram, size_t n, uint64_t now_us) {
  return openTo(datagram, n, datagram + kSealHeaderBytes, n, now_us);
}

size_t FlowOpener::openTo(const uint8_t* in, size_t n, uint8_t* plain, size_t cap,
                          uint64_t now_us) {
  if (n <= kSealOverheadBytes) {
    counters_.tooShort++;
    return 0;
  }
  if (in[0] != kSealedMagic) {
    counters_.notSealed++;
    return 0;
  }
  size_t plainLen = n - kSealOverheadBytes;
  if (plainLen > cap) {
    counters_.tooLarge++;
    return 0;
  }
  RunId id;
  id.startSecond = static_cast<uint32_t>(getBigEndian(in + 1, 4));
  id.salt = getBigEndian(in + 5, 8);
  uint64_t counter = getBigEndian(in + 13, kSealCounterBytes);
  Run* run = findRun(id);
  // Cheap refusals first, so that replays and old runs cost no decryption; the window changes
  // only after the datagram proved genuine.
  if (!mayOpenRun(run, id.startSecond, now_us)) {
    counters_.staleRun++;
    return 0;
  }
  if (run != nullptr && counter <= run->top) {
    if (run->top - counter >= kReplayWindow) {
      counters_.tooOld++;
      return 0;
    }
    if (seenBit(run->seen, counter)) {
      counters_.replayed++;
      return 0;
    }
  }
  const uint8_t* key = run != nullptr ? run->key : keyOfUnknownRun(id);
  uint8_t nonce[kNonceBytes];
  nonceFromHeader(in, nonce);
  if (key == nullptr ||
      crypto_aead_chacha20poly1305_ietf_decrypt_detached(plain, nullptr, in + kSealHeaderBytes,
                                                         plainLen, in + kSealHeaderBytes + plainLen,
                                                         in, kSealHeaderBytes, nonce, key) != 0) {
    counters_.badTag++;
    return 0;
  }
  if (run == nullptr) {
    run = slotForNewRun();
    *run = Run();
    run->used = true;
    run->id = id;
    std::memcpy(run->key, candidateKey_, kKeyBytes);
    run->top = counter;
    counters_.newRuns++;
    if (current_ == nullptr || id.startSecond > newestStart_) newestStart_ = id.startSecond;
  } else if (counter > run->top) {
    // Forget the counters that slide out of the window, as far as the step goes.
    uint64_t step = counter - run->top;
    if (step >= kReplayWindow) {
      std::memset(run->seen, 0, sizeof run->seen);
    } else {
      for (uint64_t c = run->top + 1; c <= counter; c++) clearBit(run->seen, c);
    }
    run->top = counter;
  }
  setBit(run->seen, counter);
  run->lastOpen_us = now_us;
  lastOpen_us_ = now_us;
  current_ = run;
  counters_.opened++;
  return plainLen;
}

int formatOpenerCounters(const OpenerCounters& c, char* out, int size) {
  if (size <= 0) return 0;
  out[0] = '\0';
  if (c.refused() == 0) return 0;
  struct Item {
    const char* name;
    uint64_t value;
  };
  const Item items[] = {{"bad tag", c.badTag},     {"replayed", c.replayed},
                        {"too old", c.tooOld},     {"old run", c.staleRun},
                        {"too short", c.tooShort}, {"not sealed", c.notSealed},
                        {"too large", c.tooLarge}};
  int len = std::snprintf(out, static_cast<size_t>(size), "sealed flow: opened %llu, refused:",
                          static_cast<unsigned long long>(c.opened));
  const char* sep = " ";
  for (const Item& it : items) {
    if (it.value == 0 || len < 0 || len >= size) continue;
    len += std::snprintf(out + len, static_cast<size_t>(size - len), "%s%s %llu", sep, it.name,
                         static_cast<unsigned long long>(it.value));
    sep = ", ";
  }
  if (len < 0) return 0;
  return len < size ? len : size - 1;
}

}  // namespace secure
