#include "sender/options.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

SenderArgsResult stop(int status, const std::string& message) {
  SenderArgsResult r;
  r.run = false;
  r.exitStatus = status;
  r.message = message + "\n";
  return r;
}

bool contains(const char* word, const char* name) {
  return std::strstr(word, name) != nullptr;
}

bool isDottedIpv4(const std::string& s) {
  in_addr a;
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Reads the credential from a file; false with a reason when it cannot be read.
bool readCredentialFile(const char* path, std::string& out, std::string& why) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    why = std::strerror(errno);
    return false;
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return true;
}

// A real number in decimal notation, read as far as it goes; text that is not one reads as 0.
// The C library would also take hexadecimal, infinity and not-a-number forms, which no setting
// of this program can use.
float readReal(const char* text) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) p++;
  if (*p == '+' || *p == '-') p++;
  if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '.') return 0.0f;
  // "0x..." is the decimal 0 followed by other text.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 0.0f;
  return static_cast<float>(std::strtod(text, nullptr));
}

}  // namespace

std::string senderUsageText() {
  static const char* const kLines[] = {
      "Usage : ",
      " brenso_sender <options> auth nsources out_ip out_port in_ip_1 in_port_1 in_ssrc_1 prio_1 "
      ".. in_ip_n in_port_n in_ssrc_n prio_n",
      " -ect n       : ECN capable transport, n = 1 or 2 for ECT(0) or ECT(1), 0 for not-ECT",
      " -scale val   : Congestion scale factor, range [0.5..1.0], default = 0.9",
      "                 it can be necessary to set scale 1.0 if the LTE modem drops packets",
      "                 already at low congestion levels.",
      " -delaytarget : Sets a queue delay target (default = 0.1s) ",
      " -cwvmem      : Sets the memory of the congestion window validation (default 5s), max 60s",
      "                 a larger memory can be beneficial in remote applications where the video "
      "input",
      "                 is static for long periods. ",
      " -maxrate     : Set max rate [kbps], default 8192.",
      " auth         : User authorization string base64 encoded version of user:password of IP "
      "camera",
      "                 use eg. the Linux command ",
      "                 echo -n 'user:password' | base64",
      " nsources     : Number of sources, min=1, max=6",
      " out_ip       : remote (BRENSO receiver) IP address",
      " out_port     : remote (BRENSO receiver) port",
      " in_ip_1      : IP address for video coder 1 ",
      " in_port_1    : port for RTP media from video coder 1 ",
      " in_ssrc_1    : SSRC (hexadecimal) for RTP media from video coder 1 ",
      " prio_1       : Bitrate priority for video coder 1, range [0.1..1.0] ",
      " .",
      " .",
      " in_ip_n      : IP address for video coder n ",
      " in_port_n    : port for RTP media from video coder n ",
      " in_ssrc_n    : SSRC (hexadecimal) for RTP media from video coder n ",
      " prio_n       : Bitrate priority for video coder n, range [0.1..1.0] ",
  };
  std::string text;
  for (const char* line : kLines) {
    text += line;
    text += '\n';
  }
  return text;
}

std::string senderExtendedHelpText() {
  static const char* const kLines[] = {
      "Further options (off unless given; without them the sender behaves as above):",
      " -keyfile FILE    : Seal (encrypt and authenticate) every datagram to and from the",
      "                    receiver with the key in FILE (brenso_keygen); the receiver needs the",
      "                    same key file",
      " -help            : This text",
  };
  std::string text;
  for (const char* line : kLines) {
    text += line;
    text += '\n';
  }
  return text;
}

SenderArgsResult parseSenderArgs(int argc, const char* const* argv, SenderConfig& cfg) {
  if (argc <= 1) {
    SenderArgsResult r;
    r.exitStatus = 255;
    r.message = senderUsageText();
    return r;
  }
  int p = 1;
  int expected = 5;  // program name, auth, nsources, out_ip, out_port
  // Options are words with a "-" anywhere (so --ect selects -ect as well). A credential given
  // as @FILE is never an option, whatever characters the file name holds.
  while (p < argc && argv[p][0] != '@' && contains(argv[p], "-")) {
    const int before = p;
    if (contains(argv[p], "-help")) {
      SenderArgsResult help;
      help.exitStatus = 255;
      help.message = senderUsageText() + senderExtendedHelpText();
      return help;
    }
    // Each name is tested once per pass, in this order; a match consumes the word and its value
    // and the following names are tested against the next word. The specified five come first.
    static const char* const kNames[] = {"-ect",    "-scale",   "-delaytarget",
                                         "-cwvmem", "-maxrate", "-keyfile"};
    for (const char* name : kNames) {
      if (p >= argc || argv[p][0] == '@' || !contains(argv[p], name)) continue;
      if (p + 1 >= argc) return stop(0, std::string("missing value for option ") + argv[p]);
      const char* value = argv[p + 1];
      if (std::strcmp(name, "-ect") == 0) {
        cfg.ect = std::atoi(value);
        if (cfg.ect < 0 || cfg.ect > 2) return stop(0, "ect must be 0, 1 or 2 ");
      } else if (std::strcmp(name, "-scale") == 0) {
        cfg.congestionScaleFactor = readReal(value);
      } else if (std::strcmp(name, "-delaytarget") == 0) {
        cfg.delayTarget = readReal(value);
      } else if (std::strcmp(name, "-cwvmem") == 0) {
        cfg.bytesInFlightHistSize = std::atoi(value);
        if (cfg.bytesInFlightHistSize > kCwvMemMax || cfg.bytesInFlightHistSize < kCwvMemMin) {
          return stop(0, "cwvmem must be in range [2 .. " + std::to_string(kCwvMemMax) + "]");
        }
      } else if (std::strcmp(name, "-maxrate") == 0) {
        cfg.maxRate = static_cast<float>(std::atoi(value) * 1000.0);
      } else {
        cfg.keyFile = value;
        if (cfg.keyFile.empty()) return stop(0, "keyfile needs a file name");
      }
      p += 2;
      expected += 2;
    }
    if (p == before) return stop(0, std::string("unknown option ") + argv[p]);
  }

  auto countMessage = [&]() {
    return stop(0, "expected " + std::to_string(expected - 1) + " arguments, but see " +
                       std::to_string(argc - 1) + " ditto ?");
  };
  if (p + 1 >= argc) return countMessage();  // no credential or no number of cameras

  const char* authArg = argv[p];
  cfg.nSources = std::atoi(argv[p + 1]);
  if (cfg.nSources < 1 || cfg.nSources > kMaxSources) {
    return stop(0, "nsources must be in range [1 .. " + std::to_string(kMaxSources) + "]");
  }
  expected += 4 * cfg.nSources;
  if (argc != expected) return countMessage();

  if (authArg[0] == '@') {
    std::string why;
    if (!readCredentialFile(authArg + 1, cfg.auth, why)) {
      return stop(0, std::string("cannot read the credential file ") + (authArg + 1) + ": " + why);
    }
  } else {
    cfg.auth = authArg;
  }
  if (cfg.auth.size() > kMaxAuthLength) {
    return stop(0, "auth is longer than " + std::to_string(kMaxAuthLength) + " characters");
  }

  p += 2;
  cfg.out_ip = argv[p++];
  if (!isDottedIpv4(cfg.out_ip)) {
    return stop(0, "out_ip is not a dotted IPv4 address: " + cfg.out_ip);
  }
  cfg.out_port = std::atoi(argv[p++]);
  for (int i = 0; i < cfg.nSources; i++) {
    cfg.in_ip[i] = argv[p++];
    if (!isDottedIpv4(cfg.in_ip[i])) {
      return stop(
          0, "in_ip_" + std::to_string(i + 1) + " is not a dotted IPv4 address: " + cfg.in_ip[i]);
    }
    cfg.in_port[i] = std::atoi(argv[p++]);
    // Hexadecimal; strtoul accepts an optional 0x in front and reads text that is no number as 0.
    cfg.in_ssrc[i] = static_cast<uint32_t>(std::strtoul(argv[p++], nullptr, 16));
    cfg.priority[i] = readReal(argv[p++]);
  }
  SenderArgsResult r;
  r.run = true;
  return r;
}

ControllerSettings controllerSettingsOf(const SenderConfig& cfg) {
  ControllerSettings s;
  s.congestionScaleFactor = cfg.congestionScaleFactor;
  s.delayTarget = cfg.delayTarget;
  s.bytesInFlightHistSize = cfg.bytesInFlightHistSize;
  s.maxRate = cfg.maxRate;
  return s;
}
