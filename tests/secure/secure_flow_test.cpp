// The sealed flow: every datagram kind survives a round trip unchanged, altered, misdirected,
// replayed and stale datagrams are refused and counted, and restarts of the peer are taken on
// without letting recorded datagrams of an earlier run reset the replay window.
#include "secure_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using secure::Direction;
using secure::FlowOpener;
using secure::FlowSealer;
using secure::kSealOverheadBytes;
using secure::OpenerCounters;

constexpr uint64_t kSecond_us = 1000000;

secure::Key testKey(uint8_t seed) {
  secure::Key k;
  for (size_t i = 0; i < secure::kKeyBytes; i++) k.bytes[i] = static_cast<uint8_t>(seed + 3 * i);
  return k;
}

secure::RunId salt(uint32_t startSecond, uint64_t random) {
  secure::RunId id;
  id.startSecond = startSecond;
  id.salt = random;
  return id;
}

std::vector<uint8_t> rtp(size_t n, uint16_t seq) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(i * 13 + seq);
  p[0] = 0x80;
  p[1] = 98;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  return p;
}

std::vector<uint8_t> sealed(FlowSealer& s, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(plain.size() + kSealOverheadBytes);
  size_t n = s.seal(plain.data(), plain.size(), out.data(), out.size());
  EXPECT_EQ(n, out.size());
  return out;
}

// Length of the opened datagram (0: refused); the content must be the original when it opens.
size_t openAs(FlowOpener& o, const std::vector<uint8_t>& d, const std::vector<uint8_t>& plain,
              uint64_t now_us) {
  uint8_t out[4096];
  size_t n = o.open(d.data(), d.size(), out, sizeof out, now_us);
  if (n != 0) {
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), plain);
  }
  return n;
}

TEST(SecureFlow, EveryDatagramKindRoundTripsAndLeavesNoPlainTextOnTheWire) {
  struct Case {
    const char* what;
    Direction dir;
    std::vector<uint8_t> plain;
  };
  std::vector<uint8_t> logLine = {0x80, 0x7F};
  const std::string line = "  12.500, 0.012, 0.061,  15000,  12345,   1480, 0.000, ";
  logLine.insert(logLine.end(), line.begin(), line.end());
  const std::vector<uint8_t> ssrcList = {0x80, 0x7E, 0,    0,    0x10, 0, 0,    0,    0x10,
                                         1,    0,    0,    0x10, 2,    0, 0,    0x10, 3,
                                         0,    0,    0x10, 4,    0,    0, 0x10, 5};
  const std::vector<uint8_t> feedback = {0x80, 0xCF, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0A,
                                         0xFF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0xE8,
                                         0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0xE2, 0x40};
  const Case cases[] = {
      {"RTP header only", Direction::kSenderToReceiver, rtp(12, 1)},
      {"RTP 1200 bytes", Direction::kSenderToReceiver, rtp(1200, 2)},
      {"RTP 2000 bytes", Direction::kSenderToReceiver, rtp(2000, 3)},
      {"log line", Direction::kSenderToReceiver, logLine},
      {"SSRC list", Direction::kSenderToReceiver, ssrcList},
      {"feedback", Direction::kReceiverToSender, feedback},
      {"keep-alive", Direction::kReceiverToSender, {0x00}},
  };
  const secure::Key key = testKey(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowSealer s(key, c.dir, salt(1000, 1));
    FlowOpener o(key, c.dir);
    std::vector<uint8_t> d = sealed(s, c.plain);
    // Never mistaken for a plain datagram: not RTP/RTCP version 2, not 1 or 32 bytes long.
    EXPECT_EQ(d[0], secure::kSealedMagic);
    EXPECT_NE(d[0] & 0xC0, 0x80);
    EXPECT_GT(d.size(), 32u);
    if (c.plain.size() >= 8) {
      auto at = std::search(d.begin(), d.end(), c.plain.begin() + 2, c.plain.begin() + 8);
      EXPECT_EQ(at, d.end()) << "plain bytes visible in the sealed datagram";
    }
    EXPECT_EQ(openAs(o, d, c.plain, 0), c.plain.size());
    EXPECT_EQ(o.counters().opened, 1u);
    EXPECT_EQ(o.counters().refused(), 0u);
  }
}

TEST(SecureFlow, SealRefusesEmptyDatagramAndTooSmallBuffer) {
  FlowSealer s(testKey(1), Direction::kSenderToReceiver, salt(1000, 1));
  uint8_t in[100] = {};
  uint8_t out[200];
  EXPECT_EQ(s.seal(in, 0, out, sizeof out), 0u);
  EXPECT_EQ(s.seal(in, 100, out, 100 + kSealOverheadBytes - 1), 0u);
  EXPECT_EQ(s.seal(in, 100, out, 100 + kSealOverheadBytes), 100 + kSealOverheadBytes);
}

TEST(SecureFlow, RestartAtTheSameSecondNeverRepeatsANonce) {
  // Two runs of a device whose clock starts at the same second at every boot: same key file,
  // same first counter, same datagram, yet different salts, so different run keys and
  // ciphertexts: no key and nonce are ever used twice.
  const secure::Key key = testKey(1);
  const std::vector<uint8_t> plain = rtp(100, 1);
  FlowSealer first(key, Direction::kSenderToReceiver, secure::newRunId(42));
  FlowSealer second(key, Direction::kSenderToReceiver, secure::newRunId(42));
  EXPECT_EQ(first.run().startSecond, 42u);
  EXPECT_NE(first.run().salt, second.run().salt);
  std::vector<uint8_t> a = sealed(first, plain), b = sealed(second, plain);
  EXPECT_NE(std::vector<uint8_t>(a.begin() + 1, a.begin() + secure::kSealHeaderBytes),
            std::vector<uint8_t>(b.begin() + 1, b.begin() + secure::kSealHeaderBytes));
  EXPECT_NE(std::vector<uint8_t>(a.begin() + secure::kSealHeaderBytes, a.end()),
            std::vector<uint8_t>(b.begin() + secure::kSealHeaderBytes, b.end()));
  // A sealer without a salt (the library could not draw one) seals nothing.
  FlowSealer none(key, Direction::kSenderToReceiver, secure::RunId{});
  uint8_t out[200];
  EXPECT_EQ(none.seal(plain.data(), plain.size(), out, sizeof out), 0u);
}

// Which counter a refusal must raise, as a pointer to member.
using Counter = uint64_t OpenerCounters::*;

TEST(SecureFlow, RefusesEachFaultyDatagramCountsItAndStillOpensTheNextGenuineOne) {
  const secure::Key key = testKey(1);
  const std::vector<uint8_t> plain = rtp(1200, 7);
  struct Case {
    const char* what;
    Counter counter;
    // Makes the faulty datagram; the sealer has already sealed (and the opener opened) one.
    std::vector<uint8_t> (*make)(FlowSealer& s, const std::vector<uint8_t>& plain,
                                 const std::vector<uint8_t>& first);
  };
  const Case cases[] = {
      {"wrong key", &OpenerCounters::badTag,
       [](FlowSealer&, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         FlowSealer other(testKey(2), Direction::kSenderToReceiver, salt(1001, 9));
         return sealed(other, p);
       }},
      {"other direction's key (reflected)", &OpenerCounters::badTag,
       [](FlowSealer&, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         FlowSealer back(testKey(1), Direction::kReceiverToSender, salt(1001, 9));
         return sealed(back, p);
       }},
      {"last byte cut", &OpenerCounters::badTag,
       [](FlowSealer& s, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         std::vector<uint8_t> d = sealed(s, p);
         d.pop_back();
         return d;
       }},
      {"cut to header and tag", &OpenerCounters::tooShort,
       [](FlowSealer& s, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         std::vector<uint8_t> d = sealed(s, p);
         d.resize(kSealOverheadBytes);
         return d;
       }},
      {"keep-alive sent plain", &OpenerCounters::tooShort,
       [](FlowSealer&, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
         return std::vector<uint8_t>{0};
       }},
      {"plain RTP", &OpenerCounters::notSealed,
       [](FlowSealer&, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) { return p; }},
      {"flipped bit in magic byte", &OpenerCounters::notSealed,
       [](FlowSealer& s, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         std::vector<uint8_t> d = sealed(s, p);
         d[0] ^= 0x02;
         return d;
       }},
      {"flipped bit in salt's start second (a newer run)", &OpenerCounters::badTag,
       [](FlowSealer& s, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         std::vector<uint8_t> d = sealed(s, p);
         d[4] ^= 0x01;
         return d;
       }},
      {"flipped bit in salt's random part (a run of the same second)", &OpenerCounters::staleRun,
       [](FlowSealer& s, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         std::vector<uint8_t> d = sealed(s, p);
         d[8] ^= 0x01;
         return d;
       }},
      {"flipped bit in counter", &OpenerCounters::badTag,
       [](FlowSealer& s, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         std::vector<uint8_t> d = sealed(s, p);
         d[16] ^= 0x40;
         return d;
       }},
      {"flipped bit in body", &OpenerCounters::badTag,
       [](FlowSealer& s, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         std::vector<uint8_t> d = sealed(s, p);
         d[secure::kSealHeaderBytes + 600] ^= 0x10;
         return d;
       }},
      {"flipped bit in tag", &OpenerCounters::badTag,
       [](FlowSealer& s, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         std::vector<uint8_t> d = sealed(s, p);
         d.back() ^= 0x80;
         return d;
       }},
      {"replayed", &OpenerCounters::replayed,
       [](FlowSealer&, const std::vector<uint8_t>&, const std::vector<uint8_t>& first) {
         return first;
       }},
      {"older than the window", &OpenerCounters::tooOld,
       [](FlowSealer& s, const std::vector<uint8_t>& p, const std::vector<uint8_t>&) {
         // Sealed now but held back until 1024 later ones have arrived (see below).
         return sealed(s, p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowSealer s(key, Direction::kSenderToReceiver, salt(1000, 1));
    FlowOpener o(key, Direction::kSenderToReceiver);
    const std::vector<uint8_t> first = sealed(s, plain);
    ASSERT_EQ(openAs(o, first, plain, 0), plain.size());
    std::vector<uint8_t> bad = c.make(s, plain, first);
    if (c.counter == &OpenerCounters::tooOld) {
      for (uint64_t i = 0; i < secure::kReplayWindow; i++) {
        ASSERT_EQ(openAs(o, sealed(s, plain), plain, 1000), plain.size());
      }
    }
    const OpenerCounters before = o.counters();
    EXPECT_EQ(openAs(o, bad, plain, 2000), 0u);
    EXPECT_EQ(o.counters().*c.counter, before.*c.counter + 1);
    EXPECT_EQ(o.counters().refused(), before.refused() + 1);
    EXPECT_EQ(o.counters().newRuns, 1u);
    // The refusal left the window alone: the first datagram is still a replay and the next one
    // still opens.
    EXPECT_EQ(openAs(o, first, plain, 3000), 0u);
    EXPECT_EQ(openAs(o, sealed(s, plain), plain, 3000), plain.size());
  }
}

TEST(SecureFlow, ReorderedWithinTheWindowOpensOnceOlderIsRefused) {
  const secure::Key key = testKey(1);
  FlowSealer s(key, Direction::kSenderToReceiver, salt(1000, 1));
  FlowOpener o(key, Direction::kSenderToReceiver);
  const std::vector<uint8_t> plain = rtp(200, 1);
  std::vector<std::vector<uint8_t>> d;
  for (uint64_t i = 0; i <= secure::kReplayWindow; i++) d.push_back(sealed(s, plain));
  // Newest first (counter 1024), then the oldest that is still inside the window (1), in any
  // order, each exactly once; counter 0 is 1024 below the newest and so too old.
  ASSERT_EQ(openAs(o, d[1024], plain, 0), plain.size());
  for (size_t i : {1, 1023, 512, 2, 1022}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(openAs(o, d[i], plain, 0), plain.size());
    EXPECT_EQ(openAs(o, d[i], plain, 0), 0u);
  }
  EXPECT_EQ(openAs(o, d[0], plain, 0), 0u);
  EXPECT_EQ(o.counters().replayed, 5u);
  EXPECT_EQ(o.counters().tooOld, 1u);
  // A jump far ahead: everything up to it is then too old, the jump itself a replay.
  for (int i = 0; i < 5000; i++) sealed(s, plain);
  std::vector<uint8_t> far = sealed(s, plain);
  EXPECT_EQ(openAs(o, far, plain, 0), plain.size());
  EXPECT_EQ(openAs(o, d[1024], plain, 0), 0u);
  EXPECT_EQ(openAs(o, far, plain, 0), 0u);
  EXPECT_EQ(o.counters().tooOld, 2u);
  EXPECT_EQ(o.counters().replayed, 6u);
}

// Restarts of the peer. Run A started at second 1000, B at 1001 (one restart later).
class SecureFlowRestart : public ::testing::Test {
 protected:
  const secure::Key key_ = testKey(1);
  const std::vector<uint8_t> plain_ = rtp(300, 1);
  FlowOpener opener_{key_, Direction::kSenderToReceiver};

  size_t deliver(const std::vector<uint8_t>& d, uint64_t now_us) {
    return openAs(opener_, d, plain_, now_us);
  }
};

TEST_F(SecureFlowRestart, NewerRunIsTakenAtOnceAndRepliesOfTheOldRunStayRefused) {
  FlowSealer a(key_, Direction::kSenderToReceiver, salt(1000, 11));
  std::vector<uint8_t> a0 = sealed(a, plain_), a1 = sealed(a, plain_), a2 = sealed(a, plain_);
  ASSERT_EQ(deliver(a0, 0), plain_.size());
  ASSERT_EQ(deliver(a1, 1000), plain_.size());

  // The restarted sender counts from 0 again under a new salt; its first datagram opens.
  FlowSealer b(key_, Direction::kSenderToReceiver, salt(1001, 22));
  std::vector<uint8_t> b0 = sealed(b, plain_);
  EXPECT_EQ(deliver(b0, 2000), plain_.size());
  EXPECT_EQ(opener_.counters().newRuns, 2u);
  // The old run is closed, its replays and even its late datagrams are refused; the new run's
  // replays are refused by its own window.
  EXPECT_EQ(deliver(a0, 3000), 0u);
  EXPECT_EQ(deliver(a1, 3000), 0u);
  EXPECT_EQ(deliver(a2, 3000), 0u);
  EXPECT_EQ(deliver(b0, 3000), 0u);
  EXPECT_EQ(opener_.counters().staleRun, 3u);
  EXPECT_EQ(opener_.counters().replayed, 1u);
  EXPECT_EQ(deliver(sealed(b, plain_), 4000), plain_.size());
}

TEST_F(SecureFlowRestart, RecordedRunReplayedDuringAnOutageGivesWayWhenThePeerIsBack) {
  FlowSealer old(key_, Direction::kSenderToReceiver, salt(900, 5));
  std::vector<std::vector<uint8_t>> recorded;
  for (int i = 0; i < 4; i++) recorded.push_back(sealed(old, plain_));
  FlowSealer live(key_, Direction::kSenderToReceiver, salt(1000, 6));
  ASSERT_EQ(deliver(sealed(live, plain_), 0), plain_.size());
  // The link is down for 3 s; the recording (a genuine but old run) is taken on meanwhile.
  const uint64_t t = 3 * kSecond_us;
  EXPECT_EQ(deliver(recorded[0], t), plain_.size());
  EXPECT_EQ(deliver(recorded[1], t + 1), plain_.size());
  // The peer's run started later, so it takes over at its next datagram, outage or not, and the
  // rest of the recording is refused from then on.
  EXPECT_EQ(deliver(sealed(live, plain_), t + 2), plain_.size());
  EXPECT_EQ(deliver(recorded[2], t + 3), 0u);
  EXPECT_EQ(deliver(recorded[0], t + 4), 0u);
  EXPECT_EQ(deliver(sealed(live, plain_), t + 5), plain_.size());
  EXPECT_EQ(opener_.counters().staleRun, 2u);
}

TEST_F(SecureFlowRestart, RecordedOlderRunCannotTakeOverWhileThePeerIsAlive) {
  // Recorded by an attacker before this opener started (or so long ago that it was forgotten).
  FlowSealer old(key_, Direction::kSenderToReceiver, salt(900, 5));
  std::vector<std::vector<uint8_t>> recorded;
  for (int i = 0; i < 20; i++) recorded.push_back(sealed(old, plain_));

  FlowSealer live(key_, Direction::kSenderToReceiver, salt(1000, 6));
  ASSERT_EQ(deliver(sealed(live, plain_), 0), plain_.size());
  uint64_t now = 0;
  for (const auto& d : recorded) {
    now += 50000;
    EXPECT_EQ(deliver(d, now), 0u);
    ASSERT_EQ(deliver(sealed(live, plain_), now), plain_.size());
  }
  EXPECT_EQ(opener_.counters().staleRun, recorded.size());
  EXPECT_EQ(opener_.counters().newRuns, 1u);
  // Even at the edge of the silence the live run is still alive.
  EXPECT_EQ(deliver(recorded[0], now + secure::kRunSilence_us - 1), 0u);
}

TEST(SecureFlow, RestartNotLaterThanTheNewestRunIsTakenOnlyAfterThePeerFellSilent) {
  struct Case {
    const char* what;
    uint32_t firstStart, restartStart;
  };
  const Case cases[] = {
      {"clock gone back (no clock battery)", 5000, 3},
      {"restart within the same second", 1000, 1000},
  };
  const secure::Key key = testKey(1);
  const std::vector<uint8_t> plain = rtp(300, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowOpener o(key, Direction::kSenderToReceiver);
    FlowSealer a(key, Direction::kSenderToReceiver, salt(c.firstStart, 1));
    ASSERT_EQ(openAs(o, sealed(a, plain), plain, 0), plain.size());
    FlowSealer b(key, Direction::kSenderToReceiver, salt(c.restartStart, 2));
    EXPECT_EQ(openAs(o, sealed(b, plain), plain, secure::kRunSilence_us - 1), 0u);
    EXPECT_EQ(openAs(o, sealed(b, plain), plain, secure::kRunSilence_us), plain.size());
    EXPECT_EQ(openAs(o, sealed(b, plain), plain, secure::kRunSilence_us + 1), plain.size());
    EXPECT_EQ(o.counters().staleRun, 1u);
    EXPECT_EQ(o.counters().newRuns, 2u);
    // Once taken, the old run's replays are still refused.
    FlowSealer again(key, Direction::kSenderToReceiver, salt(c.firstStart, 1));
    EXPECT_EQ(openAs(o, sealed(again, plain), plain, secure::kRunSilence_us + 2), 0u);
  }
}

TEST_F(SecureFlowRestart, ForgedDatagramsUnderNewSaltsChangeNothing) {
  FlowSealer a(key_, Direction::kSenderToReceiver, salt(1000, 1));
  std::vector<uint8_t> a0 = sealed(a, plain_);
  ASSERT_EQ(deliver(a0, 0), plain_.size());
  // A spoofed flood: well-formed headers naming newer runs, but no valid tag.
  for (uint32_t i = 0; i < 100; i++) {
    std::vector<uint8_t> forged = sealed(a, plain_);
    for (int k = 0; k < 4; k++) forged[1 + k] = static_cast<uint8_t>((2000 + i) >> (24 - 8 * k));
    forged[12] = static_cast<uint8_t>(i);
    EXPECT_EQ(deliver(forged, 1000 + i), 0u);
  }
  EXPECT_EQ(opener_.counters().badTag, 100u);
  EXPECT_EQ(opener_.counters().newRuns, 1u);
  EXPECT_EQ(deliver(a0, 2000), 0u);
  EXPECT_EQ(opener_.counters().replayed, 1u);
  EXPECT_EQ(deliver(sealed(a, plain_), 2000), plain_.size());
}

TEST_F(SecureFlowRestart, ForgottenRunIsRefusedWhileANewerOneIsAlive) {
  FlowSealer first(key_, Direction::kSenderToReceiver, salt(1000, 1));
  std::vector<uint8_t> recorded = sealed(first, plain_);
  std::vector<uint8_t> lateOne = sealed(first, plain_);
  ASSERT_EQ(deliver(recorded, 0), plain_.size());
  // kRunSlots further restarts push the first run out of memory.
  uint64_t now = 0;
  for (uint32_t r = 1; r <= secure::kRunSlots; r++) {
    FlowSealer next(key_, Direction::kSenderToReceiver, salt(1000 + r, r + 1));
    now += kSecond_us;
    ASSERT_EQ(deliver(sealed(next, plain_), now), plain_.size());
  }
  EXPECT_EQ(deliver(recorded, now + 1), 0u);
  EXPECT_EQ(deliver(lateOne, now + 1), 0u);
  EXPECT_EQ(opener_.counters().staleRun, 2u);
}

TEST(SecureFlow, CounterLineListsOnlyRefusalsThatHappened) {
  OpenerCounters c;
  char line[200];
  EXPECT_EQ(secure::formatOpenerCounters(c, line, sizeof line), 0);
  EXPECT_STREQ(line, "");
  c.opened = 50;
  c.badTag = 3;
  c.replayed = 2;
  int n = secure::formatOpenerCounters(c, line, sizeof line);
  EXPECT_STREQ(line, "sealed flow: opened 50, refused: bad tag 3, replayed 2");
  EXPECT_EQ(n, static_cast<int>(std::strlen(line)));
  // A short buffer cuts the line but keeps it terminated.
  EXPECT_EQ(secure::formatOpenerCounters(c, line, 10), 9);
  EXPECT_EQ(std::strlen(line), 9u);
}

}  // namespace
