/*
 * Checks the command-line parsing that the test tools share: addresses, ports, numbers, secrets,
 * and the sink and camera option sets built on them. Tables feed one name and value at a time to a
 * parse function and compare the kind it returns. A separate finish step then looks at the filled
 * options together, returning an empty string when they fit and a message when they do not.
 * Parsing therefore comes first and finishing last, with one options object carrying the values
 * between them.
 */
#include <gtest/gtest.h>

#include <string>

#include "camera_options.h"
#include "scratch_dir.h"
#include "sink_options.h"
#include "tool_args.h"

namespace tools {
namespace {

// A null value stands for an option with nothing after it. That is right for a flag such as
// --quiet but a bad value for --count, and an empty --csv name is refused too. A name outside the
// shared set gives kUnknown, which is distinct from an error.
TEST(SinkOptions, EachSharedOption) {
  struct Case {
    const char* name;
    const char* value;
    SinkOption expected;
  };
  const Case cases[] = {
      {"--quiet", nullptr, SinkOption::kFlag},
      {"--addr", "10.0.0.2", SinkOption::kValue},
      {"--addr", "10.0.0", SinkOption::kBadValue},
      {"--base-port", "40000", SinkOption::kValue},
      {"--base-port", "0", SinkOption::kBadValue},
      {"--count", "6", SinkOption::kValue},
      {"--count", "7", SinkOption::kBadValue},  // above maxCount
      {"--count", nullptr, SinkOption::kBadValue},
      {"--port-step", "1", SinkOption::kValue},
      {"--duration", "2.5", SinkOption::kValue},
      {"--duration", "-1", SinkOption::kBadValue},
      {"--csv", "out.csv", SinkOption::kValue},
      {"--csv", "", SinkOption::kBadValue},
      {"--summary-csv", nullptr, SinkOption::kBadValue},
      {"--snapshot-dir", "x", SinkOption::kUnknown},
  };
  for (const Case& c : cases) {
    // The null check is needed because appending a null char pointer to a std::string is undefined
    // behaviour.
    SCOPED_TRACE(std::string(c.name) + " " + (c.value ? c.value : "(none)"));
    SinkOptions o;
    // The upper limit for --count is taken from the options object, so it has to be set before the
    // parse: with 6 here, 6 passes and 7 fails.
    o.maxCount = 6;
    EXPECT_EQ(parseSinkOption(c.name, c.value, &o), c.expected);
  }
}

// By default ports go up in steps of 2, so index 5 gives 30130 + 5 * 2 = 30140. The finish call
// runs on untouched defaults first, which must be valid by themselves.
TEST(SinkOptions, PortsAndTheirLimit) {
  SinkOptions o;
  ASSERT_EQ(finishSinkOptions(&o), "");
  EXPECT_EQ(o.port(0), 30130);
  EXPECT_EQ(o.port(5), 30140);
  o.basePort = 65530;
  o.count = 4;  // 65530, 65532, 65534, 65536
  EXPECT_NE(finishSinkOptions(&o), "");
  // One port fewer ends at 65530 + 2 * 2 = 65534, which fits in 16 bits. The limit applies to the
  // last port in use, not to the one that would follow it.
  o.count = 3;
  EXPECT_EQ(finishSinkOptions(&o), "");
}

TEST(ToolArgs, AddressesNumbersAndSecrets) {
  uint32_t addr = 0;
  uint16_t port = 0;
  EXPECT_TRUE(parseHostPort("10.0.0.1:30100", &addr, &port));
  EXPECT_EQ(port, 30100);
  // In memory the address is 0A 00 00 01, which a little-endian host reads as 0x0100000A. The
  // constant would differ on a big-endian host.
  EXPECT_EQ(addr, 0x0100000Au);  // network byte order
  // Each string breaks one rule: no colon, no port after it, port 0, a port above 65535, a name
  // instead of a numeric address, no address, and a stray character after the number.
  for (const char* bad : {"10.0.0.1", "10.0.0.1:", "10.0.0.1:0", "10.0.0.1:65536", "host:80", ":80",
                          "10.0.0.1:80x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseHostPort(bad, &addr, &port));
  }
  uint32_t ssrc = 0;
  EXPECT_TRUE(parseHex32Arg("0xDEADbeef", &ssrc));
  EXPECT_EQ(ssrc, 0xDEADBEEFu);
  EXPECT_TRUE(parseHex32Arg("1", &ssrc));
  // The prefix alone has no digits, the next case has nine digits where 32 bits hold eight, and
  // the last ends in a character that is not hexadecimal.
  EXPECT_FALSE(parseHex32Arg("0x", &ssrc));
  EXPECT_FALSE(parseHex32Arg("123456789", &ssrc));
  EXPECT_FALSE(parseHex32Arg("12g", &ssrc));
  double d = 0;
  // NaN compares false with both bounds, so a plain "below minimum or above maximum" test would
  // let it through. In "1e" the number is followed by an unfinished exponent, so the whole text
  // must be consumed, not just the leading 1.
  EXPECT_FALSE(parseDoubleArg("nan", 0, 10, &d));
  EXPECT_FALSE(parseDoubleArg("1e", 0, 10, &d));

  // The secret from a file: first line, line end removed; errors never show the secret.
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.file("tools_secret.txt");
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The line ends in CR and LF, and both have to go; a leftover CR would become part of the
  // secret.
  std::fputs("dXNlcjpwdw==\r\nsecond line\n", f);
  std::fclose(f);
  std::string secret;
  std::string error;
  // A leading @ makes the rest a file path; without it, as in the "plain" call below, the argument
  // is the secret itself. The same string is reused, so the new value must replace the old one.
  ASSERT_TRUE(readSecretArg("@" + path, &secret, &error));
  EXPECT_EQ(secret, "dXNlcjpwdw==");
  ASSERT_TRUE(readSecretArg("plain", &secret, &error));
  EXPECT_EQ(secret, "plain");
  EXPECT_FALSE(readSecretArg("@" + path + ".missing", &secret, &error));
  // The error has to name the path, so that the user can tell which file could not be read.
  EXPECT_NE(error.find(".missing"), std::string::npos);
  EXPECT_FALSE(readSecretArg("", &secret, &error));
}

// Both camera programs read these options through one parser: one range per option, and the
// value named in the message (never the credential's).
TEST(CameraOptions, RangesAndMessages) {
  struct Case {
    const char* name;
    const char* value;
    CameraOption expected;
    const char* message;  // for kBadValue
  };
  // Limits are probed from both sides: 64 and 1472 pass for --max-packet, 63 and 1473 fail. A null
  // value leaves the message with nothing after the colon, and --auth has its own text.
  const Case cases[] = {
      {"--fps", "1", CameraOption::kValue, ""},
      {"--fps", "29.97", CameraOption::kValue, ""},
      {"--fps", "240", CameraOption::kValue, ""},
      {"--fps", "0.5", CameraOption::kBadValue, "bad value for --fps: 0.5"},
      {"--fps", "241", CameraOption::kBadValue, "bad value for --fps: 241"},
      {"--fps", "30fps", CameraOption::kBadValue, "bad value for --fps: 30fps"},
      {"--key-interval", "0", CameraOption::kValue, ""},
      {"--key-interval", "100000", CameraOption::kValue, ""},
      {"--key-interval", "-1", CameraOption::kBadValue, "bad value for --key-interval: -1"},
      {"--key-interval", "2.5", CameraOption::kBadValue, "bad value for --key-interval: 2.5"},
      {"--max-packet", "64", CameraOption::kValue, ""},
      {"--max-packet", "1472", CameraOption::kValue, ""},
      {"--max-packet", "63", CameraOption::kBadValue, "bad value for --max-packet: 63"},
      {"--max-packet", "1473", CameraOption::kBadValue, "bad value for --max-packet: 1473"},
      {"--rate", "100000", CameraOption::kValue, ""},
      {"--rate", "0", CameraOption::kBadValue, "bad value for --rate: 0"},
      {"--quality", "10", CameraOption::kValue, ""},
      {"--quality", "11", CameraOption::kBadValue, "bad value for --quality: 11"},
      {"--http-port", "65535", CameraOption::kValue, ""},
      {"--http-port", "0", CameraOption::kBadValue, "bad value for --http-port: 0"},
      {"--duration", "0", CameraOption::kValue, ""},
      {"--duration", "-1", CameraOption::kBadValue, "bad value for --duration: -1"},
      {"--ssrc", "0xDEADBEEF", CameraOption::kValue, ""},
      {"--ssrc", "0x", CameraOption::kBadValue, "bad value for --ssrc: 0x"},
      {"--dest", "10.0.0.1:30100", CameraOption::kValue, ""},
      {"--dest", "10.0.0.1", CameraOption::kBadValue, "bad value for --dest: 10.0.0.1"},
      {"--addr", "10.0.0.300", CameraOption::kBadValue, "bad value for --addr: 10.0.0.300"},
      {"--fps", nullptr, CameraOption::kBadValue, "bad value for --fps: "},
      {"--auth", "c2VjcmV0LXRleHQ=", CameraOption::kValue, ""},
      {"--auth", "", CameraOption::kBadValue, "the credential is empty"},
      {"--size", "640x360", CameraOption::kUnknown, ""},  // each program's own
      {"--seed", "1", CameraOption::kUnknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + (c.value ? c.value : "(none)"));
    CameraOptions o;
    std::string error;
    EXPECT_EQ(parseCameraOption(c.name, c.value, &o, &error), c.expected);
    // The message is compared for bad values alone, so the empty strings in the other rows do not
    // say what the parser leaves in error.
    if (c.expected == CameraOption::kBadValue) {
      EXPECT_EQ(error, c.message);
    }
  }
}

TEST(CameraOptions, ValuesTakenAndCheckedTogether) {
  CameraOptions o;
  std::string error;
  // The destination has no usable default, so finishing fails until --dest has been parsed. The
  // calls below then add to the same object, one option at a time.
  EXPECT_EQ(finishCameraOptions(&o), "--dest IP:PORT is required");
  ASSERT_EQ(parseCameraOption("--dest", "10.0.0.1:30100", &o, &error), CameraOption::kValue);
  ASSERT_EQ(parseCameraOption("--fps", "12.5", &o, &error), CameraOption::kValue);
  ASSERT_EQ(parseCameraOption("--ssrc", "0", &o, &error), CameraOption::kValue);
  ASSERT_EQ(parseCameraOption("--auth", "c2VjcmV0", &o, &error), CameraOption::kValue);
  EXPECT_EQ(finishCameraOptions(&o), "");
  EXPECT_EQ(o.destPort, 30100);
  EXPECT_EQ(o.addr, 0x0100007Fu);  // the default 127.0.0.1, network byte order
  EXPECT_DOUBLE_EQ(o.fps, 12.5);
  EXPECT_TRUE(o.haveSsrc);  // an explicit 0 is not the program's default
  EXPECT_EQ(o.ssrc, 0u);
  // Giving --auth has to switch the check on as well as store the text.
  EXPECT_TRUE(o.checkCredential);
  EXPECT_EQ(o.credential, "c2VjcmV0");
}

}  // namespace
}  // namespace tools
