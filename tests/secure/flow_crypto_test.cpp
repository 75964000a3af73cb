// The programs' side of the sealed flow: which direction each program seals and opens, that
// everything passes unchanged without a key, what the socket carries, and when the refusal
// counters are printed.
#include "flow_crypto.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using secure::FlowCrypto;
using secure::FlowRole;
using secure::kSealOverheadBytes;

// Derives a fixed key from the seed, so two FlowCrypto objects given the same seed share a key
// without a file. Seed 1 gives bytes 1, 8, 15 and so on; seed 2 gives 2, 9, 16, different at every
// position.
secure::Key testKey(uint8_t seed) {
  secure::Key k;
  for (size_t i = 0; i < secure::kKeyBytes; i++) k.bytes[i] = static_cast<uint8_t>(seed + 7 * i);
  return k;
}

// The start second is the same for every run here, so only the salt tells two runs apart.
secure::RunId run(uint64_t salt) {
  secure::RunId id;
  id.startSecond = 1000;
  id.salt = salt;
  return id;
}

// Fills n bytes with a repeatable pattern, then puts the two leading bytes over it. n must be at
// least 1, because d[0] is written unconditionally; with n = 1 the argument second is ignored and
// the datagram is the single byte 0x80.
std::vector<uint8_t> datagram(size_t n, uint8_t second) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(i * 29 + 5);
  d[0] = 0x80;
  if (n > 1) d[1] = second;
  return d;
}

// The sealed form of d as `from` sends it: from a buffer of its own, or in place (d copied to
// the headroom's end first, as the sender's transmit loop has its packets).
std::vector<uint8_t> sealedBy(FlowCrypto& from, const std::vector<uint8_t>& d,
                              bool inPlace = false) {
  // The room is added in both modes, so that an input placed behind the headroom still fits in the
  // buffer.
  std::vector<uint8_t> out(d.size() + secure::kSealRoomBytes);
  const uint8_t* in = d.data();
  if (inPlace) {
    // Input and output now share one buffer, so seal() has to cope with the plain bytes lying
    // inside the area it writes to.
    std::copy(d.begin(), d.end(), out.begin() + secure::kSealHeadroomBytes);
    in = out.data() + secure::kSealHeadroomBytes;
  }
  size_t wire = 0;
  // The return value is where the bytes to send begin and wire is their length. With a key the
  // result must start at out in both modes, even when the input lay further back.
  const uint8_t* sent = from.seal(in, d.size(), out.data(), out.size(), wire);
  EXPECT_EQ(sent, out.data());
  // A refused seal becomes an empty vector, which the callers' size check or open then reports as
  // well.
  out.resize(sent == nullptr ? 0 : wire);
  return out;
}

// What `to` makes of a received datagram: the opened bytes, or nothing when refused.
bool openedBy(FlowCrypto& to, const std::vector<uint8_t>& wire, std::vector<uint8_t>& opened,
              uint64_t now_us = 1000000) {
  // The copy keeps the caller's sealed bytes intact, so the same datagram can be given to a second
  // object afterwards.
  std::vector<uint8_t> in = wire;  // opened in place
  size_t n = in.size();
  // n goes in as the sealed length and comes back as the plain length. The result is copied out
  // below because the local buffer ends with this function; on refusal, opened keeps its former
  // content.
  const uint8_t* d = to.open(in.data(), n, now_us);
  if (d == nullptr) return false;
  opened.assign(d, d + n);
  return true;
}

// Two ends of one flow: same key, opposite roles, different runs. Each test gets new objects, so
// the exact counter values expected below start from zero.
class FlowCryptoPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sender.enable(testKey(1), FlowRole::kSender, run(11)));
    ASSERT_TRUE(receiver.enable(testKey(1), FlowRole::kReceiver, run(22)));
  }
  FlowCrypto sender;
  FlowCrypto receiver;
};

// Seals each case at its origin, opens it at the other end and then offers the same bytes to the
// origin, which must refuse them.
TEST_F(FlowCryptoPair, EveryDatagramKindCrossesUnchangedAndNeverOpensWhereItCameFrom) {
  struct Case {
    const char* what;
    bool fromSender;
    std::vector<uint8_t> plain;
  };
  const Case cases[] = {
      {"camera RTP packet", true, datagram(1200, 98)},
      {"largest queue slot", true, datagram(2000, 98)},
      {"in-band log line", true, datagram(60, 127)},
      {"SSRC list of six cameras", true, datagram(26, 126)},
      {"feedback", false, datagram(32, 207)},
      {"keep-alive", false, datagram(1, 0)},
  };
  EXPECT_EQ(sender.overhead(), kSealOverheadBytes);
  EXPECT_EQ(receiver.overhead(), kSealOverheadBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlowCrypto& from = c.fromSender ? sender : receiver;
    FlowCrypto& to = c.fromSender ? receiver : sender;
    // Both modes must give the same wire size and the same opened bytes, as the transmit loop and
    // sendTo-like callers use different buffers.
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(inPlace ? "sealed in place" : "sealed from its own buffer");
      const std::vector<uint8_t> wire = sealedBy(from, c.plain, inPlace);
      ASSERT_EQ(wire.size(), c.plain.size() + kSealOverheadBytes);
      std::vector<uint8_t> opened;
      ASSERT_TRUE(openedBy(to, wire, opened));
      EXPECT_EQ(opened, c.plain);
      // Reflected back to its origin it does not open: each direction has a key of its own.
      EXPECT_FALSE(openedBy(from, wire, opened));
    }
  }
  // Each case runs in two modes: four sender cases make 8 datagrams for the receiver, two receiver
  // cases make 4 for the sender. Every one is also refused once at its origin, hence 8 refusals at
  // the sender and 4 at the receiver.
  EXPECT_EQ(receiver.counters().opened, 8u);
  EXPECT_EQ(sender.counters().opened, 4u);
  EXPECT_EQ(sender.counters().refused(), 8u);
  EXPECT_EQ(receiver.counters().refused(), 4u);
}

TEST_F(FlowCryptoPair, PlainOrForeignDatagramsAreDroppedAndCounted) {
  // Takes the receiver's role, so its datagrams have the direction the sender opens and the
  // refusal comes from the key alone.
  FlowCrypto otherKey;
  ASSERT_TRUE(otherKey.enable(testKey(2), FlowRole::kReceiver, run(33)));
  std::vector<uint8_t> opened;
  // What a peer without the key file (or an attacker) sends: well-formed plain datagrams.
  EXPECT_FALSE(openedBy(sender, datagram(32, 207), opened));
  EXPECT_FALSE(openedBy(sender, datagram(1, 0), opened));
  EXPECT_FALSE(openedBy(receiver, datagram(1200, 98), opened));
  // Sealed, but under another key.
  EXPECT_FALSE(openedBy(sender, sealedBy(otherKey, datagram(32, 207)), opened));
  // The plain datagrams of 32 bytes and 1 byte count as too short, and the one sealed under the
  // other key fails at its tag. The 1200-byte one is long enough but is counted as not sealed.
  // Each refusal lands in one counter.
  EXPECT_EQ(sender.counters().tooShort, 2u);
  EXPECT_EQ(sender.counters().badTag, 1u);
  EXPECT_EQ(receiver.counters().notSealed, 1u);
  EXPECT_EQ(sender.counters().opened + receiver.counters().opened, 0u);
}

TEST(FlowCryptoPlain, EveryDatagramPassesAsItIs) {
  FlowCrypto plain;
  EXPECT_FALSE(plain.enabled());
  EXPECT_EQ(plain.overhead(), 0u);
  std::vector<uint8_t> d = datagram(1200, 98);
  uint8_t out[2048];
  size_t wire = 0;
  // Without a key seal() returns the input pointer and leaves out aside, so a caller must send
  // from the returned pointer and not from its own output buffer.
  EXPECT_EQ(plain.seal(d.data(), d.size(), out, sizeof out, wire), d.data());
  EXPECT_EQ(wire, d.size());
  size_t n = d.size();
  EXPECT_EQ(plain.open(d.data(), n, 1), d.data());
  EXPECT_EQ(n, d.size());
  EXPECT_EQ(plain.counters().refused(), 0u);
}

TEST_F(FlowCryptoPair, SendToPutsTheSealedFormOnTheSocketAndRefusesWhatCannotBeSealed) {
  int fds[2];
  // A datagram socket pair keeps message boundaries, so one recv returns one whole datagram. It is
  // already connected, which is why sendTo gets no address.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  const std::vector<uint8_t> d = datagram(1400, 98);
  // The result counts the bytes on the wire, overhead included, not the plain length passed in.
  EXPECT_EQ(sender.sendTo(fds[0], d.data(), d.size(), nullptr, 0),
            static_cast<ssize_t>(d.size() + kSealOverheadBytes));
  std::vector<uint8_t> wire(4096);
  // Without MSG_DONTWAIT a datagram that was never sent would hang the test instead of failing it.
  ssize_t got = recv(fds[1], wire.data(), wire.size(), MSG_DONTWAIT);
  ASSERT_EQ(got, static_cast<ssize_t>(d.size() + kSealOverheadBytes));
  wire.resize(static_cast<size_t>(got));
  std::vector<uint8_t> opened;
  ASSERT_TRUE(openedBy(receiver, wire, opened));
  EXPECT_EQ(opened, d);

  // Longer than any datagram of the programs, or empty: nothing goes out.
  const std::vector<uint8_t> big = datagram(secure::kMaxSealedInputBytes + 1, 98);
  EXPECT_EQ(sender.sendTo(fds[0], big.data(), big.size(), nullptr, 0), -1);
  EXPECT_EQ(sender.sendTo(fds[0], big.data(), 0, nullptr, 0), -1);
  // The first datagram was already read, so a failing recv shows that neither refused call queued
  // anything.
  EXPECT_EQ(recv(fds[1], wire.data(), wire.size(), MSG_DONTWAIT), -1);
  close(fds[0]);
  close(fds[1]);
}

TEST(FlowCryptoCounters, LineIsDueEveryFewSecondsOnlyWhileSomethingWasRefused) {
  // 500 opened datagrams and no refusal: traffic alone must not make the line due.
  secure::OpenerCounters none;
  none.opened = 500;
  secure::OpenerCounters refused = none;
  refused.badTag = 1;
  const uint64_t s = 1000000;
  struct Case {
    const char* what;
    const secure::OpenerCounters& c;
    uint64_t now_us, last_us;
    bool due;
  };
  // The interval's end is inclusive: after a line at 3 s the next is due at exactly 3 s plus the
  // interval, and not one microsecond before.
  const Case cases[] = {
      {"nothing refused", none, 100 * s, 0, false},
      {"first refusal", refused, 3 * s, 0, true},
      {"just printed", refused, 3 * s + 1, 3 * s, false},
      {"a moment before the interval", refused, 3 * s + secure::kCounterReportInterval_us - 1,
       3 * s, false},
      {"interval over", refused, 3 * s + secure::kCounterReportInterval_us, 3 * s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(secure::isCounterReportDue(c.c, c.now_us, c.last_us), c.due);
  }
}

TEST(FlowCryptoKeyFile, EnablesOnlyWithASafeKeyFileAndSaysWhy) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/brenso_flowcrypto_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string good = std::string(dir) + "/good.key";
  const std::string open = std::string(dir) + "/open.key";
  std::string message;
  ASSERT_TRUE(secure::writeKeyFile(good.c_str(), false, message)) << message;
  ASSERT_TRUE(secure::writeKeyFile(open.c_str(), false, message)) << message;
  // Both files hold a valid key, so the changed mode is the only reason left for refusing this
  // one.
  ASSERT_EQ(chmod(open.c_str(), 0644), 0);
  struct Case {
    std::string path;
    bool ok;
    const char* messagePart;
  };
  const Case cases[] = {
      {good, true, "sealed flow on"},
      {open, false, "mode 0644"},
      {std::string(dir) + "/absent.key", false, "cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FlowCrypto f;
    // The message is checked on success too: it names the path and says that the flow is on.
    EXPECT_EQ(f.enable(c.path.c_str(), FlowRole::kSender, 1000, message), c.ok);
    EXPECT_EQ(f.enabled(), c.ok);
    EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
  }
  // rmdir removes only an empty folder, so the two files go first; absent.key was never created.
  unlink(good.c_str());
  unlink(open.c_str());
  rmdir(dir);
}

}  // namespace
