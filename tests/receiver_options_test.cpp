/*
 * Runs parseReceiverOptions on tables of command lines and checks both the result code and the
 * fields it leaves in ReceiverOptions. The first table covers the address and port words, the
 * second the options that may stand before them, and the last test fixes the usage text. Several
 * fields are checked on refused input too, so what the parser stores before it gives up is part of
 * the tested behaviour.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receiver/options.h"

namespace {

TEST(ReceiverOptions, CommandLines) {
  struct Case {
    const char* name;
    std::vector<const char*> args;  // after the program name
    ReceiverOptionsResult result;
    const char* addr;  // dotted form expected in inAddr when kOk
    int port;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, ReceiverOptionsResult::kUsage, nullptr, 0},
      {"address only", {"10.0.0.1"}, ReceiverOptionsResult::kUsage, nullptr, 0},
      {"address and port", {"10.0.0.1", "30000"}, ReceiverOptionsResult::kOk, "10.0.0.1", 30000},
      {"extra arguments ignored",
       {"192.168.1.2", "5000", "x"},
       ReceiverOptionsResult::kOk,
       "192.168.1.2",
       5000},
      {"lowest port", {"10.0.0.1", "1"}, ReceiverOptionsResult::kOk, "10.0.0.1", 1},
      {"highest port", {"10.0.0.1", "65535"}, ReceiverOptionsResult::kOk, "10.0.0.1", 65535},
      // A port that is no number would be port 0 (a random one); one beyond 65535 would be
      // printed as given while another is used.
      {"port that is no number",
       {"10.0.0.1", "notaport"},
       ReceiverOptionsResult::kBadPort,
       nullptr,
       0},
      {"port with trailing text",
       {"10.0.0.1", "123abc"},
       ReceiverOptionsResult::kBadPort,
       nullptr,
       0},
      {"port 0", {"10.0.0.1", "0"}, ReceiverOptionsResult::kBadPort, nullptr, 0},
      {"port 65536", {"10.0.0.1", "65536"}, ReceiverOptionsResult::kBadPort, nullptr, 0},
      {"negative port", {"10.0.0.1", "-1"}, ReceiverOptionsResult::kBadPort, nullptr, 0},
      {"host name", {"localhost", "30000"}, ReceiverOptionsResult::kBadAddress, nullptr, 0},
      {"short dotted form", {"10.1", "30000"}, ReceiverOptionsResult::kBadAddress, nullptr, 0},
      {"octet out of range",
       {"10.0.0.256", "30000"},
       ReceiverOptionsResult::kBadAddress,
       nullptr,
       0},
      {"empty address", {"", "30000"}, ReceiverOptionsResult::kBadAddress, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The program name makes argc one more than the number of words in the case. No null pointer
    // follows the last word, unlike in a real main, so the parser has to stop at argc.
    std::vector<const char*> argv = {"brenso_receiver"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ReceiverOptions opt;
    ReceiverOptionsResult r = parseReceiverOptions(static_cast<int>(argv.size()), argv.data(), opt);
    EXPECT_EQ(r, c.result);
    // A usage result can come with no words at all, and then c.args[0] below would read past the
    // end of an empty vector.
    if (r == ReceiverOptionsResult::kUsage) continue;
    EXPECT_STREQ(opt.inIp, c.args[0]);
    // The refused rows expect 0 here. That includes the kBadAddress rows, although their port word
    // 30000 is valid: a refused address must leave inPort at 0.
    EXPECT_EQ(opt.inPort, c.port);
    if (r != ReceiverOptionsResult::kBadAddress) {
      EXPECT_STREQ(opt.inPortText, c.args[1]);
    }
    if (c.addr != nullptr) {
      char text[INET_ADDRSTRLEN];
      // inAddr holds the address in network byte order, so it is turned back into text and
      // compared with the dotted form.
      ASSERT_NE(inet_ntop(AF_INET, &opt.inAddr, text, sizeof text), nullptr);
      EXPECT_STREQ(text, c.addr);
    }
  }
}

TEST(ReceiverOptions, KeyFileComesBeforeTheTwoWords) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    ReceiverOptionsResult result;
    const char* keyFile;
  };
  const std::vector<Case> cases = {
      {"key file", {"-keyfile", "k", "10.0.0.1", "30000"}, ReceiverOptionsResult::kOk, "k"},
      {"substring match", {"--keyfile", "k", "10.0.0.1", "30000"}, ReceiverOptionsResult::kOk, "k"},
      {"only before the words",
       {"10.0.0.1", "30000", "-keyfile", "k"},
       ReceiverOptionsResult::kOk,
       nullptr},
      {"key file and one word", {"-keyfile", "k", "10.0.0.1"}, ReceiverOptionsResult::kUsage, "k"},
      {"key file without its value", {"-keyfile"}, ReceiverOptionsResult::kUsage, nullptr},
      {"key file and a host name",
       {"-keyfile", "k", "localhost", "30000"},
       ReceiverOptionsResult::kBadAddress,
       "k"},
      {"another dash word is taken for the address as before",
       {"-x", "30000"},
       ReceiverOptionsResult::kBadAddress,
       nullptr},
      {"help alone", {"-help"}, ReceiverOptionsResult::kHelp, nullptr},
      {"help after the key file", {"-keyfile", "k", "--help"}, ReceiverOptionsResult::kHelp, "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv = {"brenso_receiver"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ReceiverOptions opt;
    EXPECT_EQ(parseReceiverOptions(static_cast<int>(argv.size()), argv.data(), opt), c.result);
    // keyFile is checked for every result, so a key file read before a usage error, a bad address
    // or a help request must still be stored.
    if (c.keyFile == nullptr) {
      EXPECT_EQ(opt.keyFile, nullptr);
    } else {
      EXPECT_STREQ(opt.keyFile, c.keyFile);
    }
    if (c.result == ReceiverOptionsResult::kOk) {
      // The address must be the first word left after the key file pair, not the option or its
      // value.
      EXPECT_STREQ(opt.inIp, "10.0.0.1");
    }
  }
  // The leading newline in the pattern requires the option to start its own line of the help text.
  EXPECT_NE(std::string(kReceiverExtendedHelp).find("\n -keyfile FILE : "), std::string::npos);
}

TEST(ReceiverOptions, UsageText) {
  // The whole text is compared, so a change to a space or line break fails as well.
  EXPECT_EQ(std::string(kReceiverUsage), "Usage :\n >brenso_receiver incoming_ip incoming_port\n");
}

}  // namespace
