#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sender/options.h"

namespace {

SenderArgsResult parse(const std::vector<std::string>& words, SenderConfig& cfg) {
  std::vector<const char*> argv;
  argv.push_back("brenso_sender");
  for (const auto& w : words) argv.push_back(w.c_str());
  return parseSenderArgs(static_cast<int>(argv.size()), argv.data(), cfg);
}

// One camera after the four fixed positionals: 5 + 4 = 9 words with the program name.
const std::vector<std::string> kOneCamera = {"dXNlcjpwdw==", "1",     "10.0.0.2", "30000",
                                             "10.0.1.1",     "30100", "1a2b",     "0.5"};

std::vector<std::string> with(std::vector<std::string> front, std::vector<std::string> back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> words;
  int status;
  std::string message;
};

TEST(ParseSenderArgs, Refusals) {
  const RefusalCase cases[] = {
      {"ect 3, before the count is checked", {"-ect", "3", "x"}, 0, "ect must be 0, 1 or 2 \n"},
      {"ect -1", with({"-ect", "-1"}, kOneCamera), 0, "ect must be 0, 1 or 2 \n"},
      {"cwvmem 61", with({"-cwvmem", "61"}, kOneCamera), 0, "cwvmem must be in range [2 .. 60]\n"},
      {"cwvmem 1", with({"-cwvmem", "1"}, kOneCamera), 0, "cwvmem must be in range [2 .. 60]\n"},
      {"0 cameras, before the count", {"a", "0", "x"}, 0, "nsources must be in range [1 .. 6]\n"},
      {"7 cameras, before the count", {"a", "7"}, 0, "nsources must be in range [1 .. 6]\n"},
      // Three options and one camera need 5 + 6 + 4 = 15 words; 14 are given.
      {"one word short",
       with({"-ect", "1", "-scale", "1.0", "-cwvmem", "10"},
            {"a", "1", "10.0.0.2", "30000", "10.0.1.1", "30100", "1a2b"}),
       0, "expected 14 arguments, but see 13 ditto ?\n"},
      {"one word too many", with(kOneCamera, {"extra"}), 0,
       "expected 8 arguments, but see 9 ditto ?\n"},
      {"options only", {"-ect", "1"}, 0, "expected 6 arguments, but see 2 ditto ?\n"},
      {"credential without camera count", {"a"}, 0, "expected 4 arguments, but see 1 ditto ?\n"},
      {"option without its value", {"-scale"}, 0, "missing value for option -scale\n"},
      {"option without value after another",
       {"-ect", "1", "-maxrate"},
       0,
       "missing value for option -maxrate\n"},
      {"a dash word that names no option", with({"-verbose"}, kOneCamera), 0,
       "unknown option -verbose\n"},
      {"keyfile without its value", {"-keyfile"}, 0, "missing value for option -keyfile\n"},
      {"keyfile with an empty name", with({"-keyfile", ""}, kOneCamera), 0,
       "keyfile needs a file name\n"},
      {"receiver address not dotted IPv4",
       {"a", "1", "receiver.local", "30000", "10.0.1.1", "30100", "1", "1"},
       0,
       "out_ip is not a dotted IPv4 address: receiver.local\n"},
      {"camera address not dotted IPv4",
       {"a", "2", "10.0.0.2", "30000", "10.0.1.1", "30100", "1", "1", "10.0.1.300", "30102", "2",
        "1"},
       0,
       "in_ip_2 is not a dotted IPv4 address: 10.0.1.300\n"},
      {"credential file missing",
       with({"@/nonexistent/brenso-auth"}, {kOneCamera.begin() + 1, kOneCamera.end()}), 0,
       "cannot read the credential file /nonexistent/brenso-auth: No such file or directory\n"},
      {"credential too long for a request",
       with({std::string(5000, 'A')}, {kOneCamera.begin() + 1, kOneCamera.end()}), 0,
       "auth is longer than 4096 characters\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(c.words, cfg);
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(ParseSenderArgs, NoArgumentsGivesTheUsageAnd255) {
  SenderConfig cfg;
  const char* argv[] = {"brenso_sender"};
  SenderArgsResult r = parseSenderArgs(1, argv, cfg);
  EXPECT_FALSE(r.run);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.message, senderUsageText());
  int lines = 0;
  for (char ch : r.message) lines += ch == '\n';
  EXPECT_EQ(lines, 27);
  EXPECT_EQ(r.message.substr(0, 9), "Usage : \n");
  EXPECT_NE(r.message.find("\n nsources     : Number of sources, min=1, max=6\n"),
            std::string::npos);
}

TEST(ParseSenderArgs, DefaultsAndPositionals) {
  SenderConfig cfg;
  ASSERT_TRUE(parse(kOneCamera, cfg).run);
  EXPECT_EQ(cfg.auth, "dXNlcjpwdw==");
  EXPECT_EQ(cfg.nSources, 1);
  EXPECT_EQ(cfg.out_ip, "10.0.0.2");
  EXPECT_EQ(cfg.out_port, 30000);
  EXPECT_EQ(cfg.in_ip[0], "10.0.1.1");
  EXPECT_EQ(cfg.in_port[0], 30100);
  EXPECT_EQ(cfg.in_ssrc[0], 0x1a2bu);
  EXPECT_EQ(cfg.priority[0], 0.5f);
  EXPECT_EQ(cfg.ect, 0);
  EXPECT_EQ(cfg.congestionScaleFactor, 0.9f);
  EXPECT_EQ(cfg.delayTarget, 0.1f);
  EXPECT_EQ(cfg.bytesInFlightHistSize, 5);
  EXPECT_EQ(cfg.maxRate, 8192000.0f);
}

struct ValueCase {
  const char* name;
  std::vector<std::string> options;
  int ect;
  float scale, delayTarget;
  int cwvmem;
  float maxRate;
};

TEST(ParseSenderArgs, OptionValues) {
  const ValueCase cases[] = {
      {"all five",
       {"-ect", "2", "-scale", "1.0", "-delaytarget", "0.05", "-cwvmem", "60", "-maxrate", "2000"},
       2,
       1.0f,
       0.05f,
       60,
       2000000.0f},
      {"any order, later value wins",
       {"-maxrate", "100", "-ect", "1", "-maxrate", "3000", "-ect", "0"},
       0,
       0.9f,
       0.1f,
       5,
       3000000.0f},
      {"substring match: --ect selects -ect",
       {"--ect", "1", "--cwvmem", "2"},
       1,
       0.9f,
       0.1f,
       2,
       8192000.0f},
      {"non-numeric maxrate reads as 0", {"-maxrate", "fast"}, 0, 0.9f, 0.1f, 5, 0.0f},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(with(c.options, kOneCamera), cfg);
    ASSERT_TRUE(r.run) << r.message;
    EXPECT_EQ(cfg.ect, c.ect);
    EXPECT_EQ(cfg.congestionScaleFactor, c.scale);
    EXPECT_EQ(cfg.delayTarget, c.delayTarget);
    EXPECT_EQ(cfg.bytesInFlightHistSize, c.cwvmem);
    EXPECT_EQ(cfg.maxRate, c.maxRate);
    EXPECT_EQ(cfg.auth, kOneCamera[0]);
  }
}

TEST(ParseSenderArgs, KeyFileIsAnOptionWithAValue) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* keyFile;
  } cases[] = {
      {"not given: plain", {}, ""},
      {"given", {"-keyfile", "/etc/brenso/flow.key"}, "/etc/brenso/flow.key"},
      {"among the others, substring match",
       {"-ect", "1", "--keyfile", "k-ect.key", "-maxrate", "2000"},
       "k-ect.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SenderConfig cfg;
    SenderArgsResult r = parse(with(c.options, kOneCamera), cfg);
    ASSERT_TRUE(r.run) << r.message;
    EXPECT_EQ(cfg.keyFile, c.keyFile);
    EXPECT_EQ(cfg.in_ssrc[0], 0x1a2bu);
  }
}

TEST(ParseSenderArgs, HelpGivesTheUsageAndTheFurtherOptions) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-help"}, with({"-ect", "1", "--help"}, kOneCamera)}) {
    SenderConfig cfg;
    SenderArgsResult r = parse(words, cfg);
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.message, senderUsageText() + senderExtendedHelpText());
  }
  EXPECT_NE(senderExtendedHelpText().find("\n -keyfile FILE    : "), std::string::npos);
}

TEST(ParseSenderArgs, RealNumbersAreDecimal) {
  // Hexadecimal, infinity and not-a-number forms are no decimal numbers: they read as far as a
  // decimal number goes (0x10 as 0) or as 0, never as 16, an infinity or an undefined value.
  const struct {
    const char* text;
    float value;
  } cases[] = {{"0.5", 0.5f},   {"1e-1", 0.1f}, {" 0.25", 0.25f},   {"0.75abc", 0.75f},
               {"-0.5", -0.5f}, {"0x10", 0.0f}, {"0X1p3", 0.0f},    {"inf", 0.0f},
               {"-INF", 0.0f},  {"nan", 0.0f},  {"infinity", 0.0f}, {"abc", 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SenderConfig cfg;
    std::vector<std::string> w = with({"-scale", c.text, "-delaytarget", c.text}, kOneCamera);
    w.back() = c.text;  // the camera's priority
    ASSERT_TRUE(parse(w, cfg).run);
    EXPECT_EQ(cfg.congestionScaleFactor, c.value);
    EXPECT_EQ(cfg.delayTarget, c.value);
    EXPECT_EQ(cfg.priority[0], c.value);
  }
}

TEST(ParseSenderArgs, SsrcIsHexadecimalWithOrWithout0x) {
  const struct {
    const char* text;
    uint32_t ssrc;
  } cases[] = {{"1a2b", 6699}, {"0x1a2b", 6699}, {"FFFFFFFF", 0xFFFFFFFFu}, {"zz", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SenderConfig cfg;
    std::vector<std::string> w = kOneCamera;
    w[6] = c.text;
    ASSERT_TRUE(parse(w, cfg).run);
    EXPECT_EQ(cfg.in_ssrc[0], c.ssrc);
  }
}

TEST(ParseSenderArgs, SixCamerasInOrder) {
  std::vector<std::string> w = {"a", "6", "10.0.0.2", "30000"};
  for (int i = 0; i < 6; i++) {
    w.push_back("10.0.1." + std::to_string(i + 1));
    w.push_back(std::to_string(30100 + 2 * i));
    w.push_back(std::to_string(i + 10));
    w.push_back("1.0");
  }
  SenderConfig cfg;
  ASSERT_TRUE(parse(w, cfg).run);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(cfg.in_ip[i], "10.0.1." + std::to_string(i + 1));
    EXPECT_EQ(cfg.in_port[i], 30100 + 2 * i);
    EXPECT_EQ(cfg.in_ssrc[i], static_cast<uint32_t>(0x10 + i));
  }
}

TEST(ParseSenderArgs, CredentialFromFileWithoutTrailingNewline) {
  // A file name with a dash in it, even one holding an option name, is still the credential and
  // not an option: alone, and right after an option whose value has just been taken.
  char path[] = "/tmp/brenso-maxrate-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char content[] = "dXNlcjpwdw==\r\n";
  ASSERT_EQ(write(fd, content, sizeof content - 1), static_cast<ssize_t>(sizeof content - 1));
  close(fd);
  const struct {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {{"no options", {}}, {"after -ect 1", {"-ect", "1"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> w = kOneCamera;
    w[0] = std::string("@") + path;
    SenderConfig cfg;
    SenderArgsResult r = parse(with(c.options, w), cfg);
    EXPECT_TRUE(r.run) << r.message;
    EXPECT_EQ(cfg.auth, "dXNlcjpwdw==");
    EXPECT_EQ(cfg.maxRate, 8192000.0f);
  }
  unlink(path);
}

TEST(ParseSenderArgs, NoMessageEverShowsTheCredential) {
  const std::string secret = "c2VjcmV0OnNlY3JldA==";
  const std::vector<std::vector<std::string>> lines = {
      {secret, "1"},
      {secret, "9"},
      {secret, "1", "bad-ip", "1", "1.2.3.4", "1", "1", "1"},
      {secret, "1", "1.2.3.4", "1", "bad", "1", "1", "1"},
  };
  for (const auto& w : lines) {
    SenderConfig cfg;
    SenderArgsResult r = parse(w, cfg);
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
  }
}

}  // namespace

namespace {

// Random command lines from words that matter to the parser: option names, their substrings,
// numbers, addresses and @ forms. The parser must end every one with a decision and never
// look past the last word (the argument vector here has no terminating null, so a read past
// the end is caught by the address sanitizer build).
TEST(ParseSenderArgs, RandomCommandLinesAlwaysEndInADecision) {
  const char* const kWords[] = {"-ect",
                                "--ect",
                                "-scale",
                                "-delaytarget",
                                "-cwvmem",
                                "-maxrate",
                                "-",
                                "-x",
                                "1",
                                "2",
                                "6",
                                "7",
                                "0",
                                "a",
                                "10.0.0.1",
                                "30000",
                                "0x1a2b",
                                "1.0",
                                "@/nonexistent",
                                "",
                                "-ect-scale",
                                "61"};
  const int nWords = static_cast<int>(sizeof kWords / sizeof kWords[0]);
  uint32_t seed = 12345;  // fixed, so a failure repeats
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 20000; round++) {
    const int argc = 1 + static_cast<int>(next() % 30);
    std::vector<const char*> argv(static_cast<size_t>(argc));
    argv[0] = "brenso_sender";
    for (int k = 1; k < argc; k++) argv[static_cast<size_t>(k)] = kWords[next() % nWords];
    SenderConfig cfg;
    SenderArgsResult r = parseSenderArgs(argc, argv.data(), cfg);
    if (r.run) {
      ASSERT_GE(cfg.nSources, 1);
      ASSERT_LE(cfg.nSources, kMaxSources);
      ASSERT_TRUE(r.message.empty());
    } else {
      ASSERT_FALSE(r.message.empty());
      ASSERT_TRUE(r.exitStatus == 0 || (r.exitStatus == 255 && argc == 1));
    }
  }
}

}  // namespace
