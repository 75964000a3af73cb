#include "sender/options.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/port_number.h"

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

// The credential goes into the Authorization header of every camera request as it stands, so a
// line break in it would add header lines of its own. Basic authorisation carries the Base64
// text of user:password: letters, digits, + and /, padded with = to a multiple of four.
bool hasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool isBase64(const std::string& text) {
  const size_t n = text.size();
  if (n == 0 || n % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && text[n - 1 - padding] == '=') padding++;
  for (size_t i = 0; i < n - padding; i++) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// The whole word is a number as strtod reads it, with nothing after it. (Which forms count as
// decimal is readReal's matter.)
bool isWholeNumber(const char* text) {
  char* end = nullptr;
  std::strtod(text, &end);
  return end != text && *end == '\0';
}

// The priority ends up as 1 / priority in the credit of every other stream: below the usage
// text's lowest value (or not a number at all) it swamps them.
constexpr float kMinPriority = 0.1f;
constexpr float kAdvisedMaxPriority = 1.0f;
constexpr float kAdvisedMinScale = 0.5f;
constexpr float kAdvisedMaxScale = 1.0f;

std::string formatSsrc(uint32_t ssrc) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", ssrc);
  return text;
}

// The word is hexadecimal digits, with an optional 0x before them, that fit 32 bits.
bool isHexSsrc(const char* text) {
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  const size_t n = std::strlen(p);
  if (n == 0 || n > 8) return false;
  for (; *p != '\0'; p++) {
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

// The lines, each followed by a newline.
template <size_t N>
std::string linesOf(const char* const (&lines)[N]) {
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += '\n';
  }
  return text;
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
  return linesOf(kLines);
}

std::string senderExtendedHelpText() {
  return "Further options (off unless given; without them the sender behaves as described "
         "above):\n" +
         helpEntry("-keepgoing",
                   "Keep running when a camera's control cannot be reached (a camera\n"
                   "that reboots): it is reported unreachable and tried again with a\n"
                   "growing interval (1 s up to 30 s) while the other streams go on; its\n"
                   "commands resume when it answers. Without it the sender ends with\n"
                   "status 1.") +
         helpEntry("-commandreport",
                   "Every 200 ms also send the receiver one line per camera: the bit rate\n"
                   "and quality commanded, the target behind it and why it changed") +
         leverHelpText() + helpEntry("-lowdelay", lowDelayHelpText()) +
         helpEntry("-keyfile FILE",
                   "Seal (encrypt and authenticate) every datagram to and from the\n"
                   "receiver with the key in FILE (brenso_keygen); the receiver needs the\n"
                   "same key file. A missing or unsafe key file ends the sender (status 2)") +
         helpEntry("-help", "This text") +
         "Exit status: 0 after a stop by SIGINT or SIGTERM, 1 when a camera cannot be reached, 2 "
         "for\n a refused command line or credential file or a failed set-up, 255 without "
         "arguments.\n";
}

void applyLowDelayMode(SenderConfig& cfg) {
  applyLowDelayLevers(cfg.levers);
  cfg.lowDelay = true;
}

std::string senderModeLine(const SenderConfig& cfg) {
  const std::string levers = leversInForce(cfg.levers, cfg.lowDelay);
  std::string line = cfg.lowDelay ? "mode: low-delay" : "mode: specified";
  if (!levers.empty()) line += ": " + levers;
  return line;
}

namespace {

// Each reader takes an option's value word into cfg and gives the refusal, empty when the
// value is taken. Option values are never echoed: a forgotten value would make the credential
// the value.
std::string readEct(const char* value, SenderConfig& cfg) {
  cfg.ect = std::atoi(value);
  return cfg.ect < 0 || cfg.ect > 2 ? "ect must be 0, 1 or 2 " : "";
}

std::string readScale(const char* value, SenderConfig& cfg) {
  cfg.congestionScaleFactor = readReal(value);
  return "";
}

// The window and the rates are steered by the queue delay relative to this target; 0 or less
// divides by zero.
std::string readDelayTarget(const char* value, SenderConfig& cfg) {
  cfg.delayTarget = readReal(value);
  return cfg.delayTarget > 0.0f ? "" : "delaytarget must be a number of seconds above 0";
}

std::string readCwvMem(const char* value, SenderConfig& cfg) {
  cfg.bytesInFlightHistSize = std::atoi(value);
  if (cfg.bytesInFlightHistSize > kCwvMemMax || cfg.bytesInFlightHistSize < kCwvMemMin)
    return "cwvmem must be in range [2 .. " + std::to_string(kCwvMemMax) + "]";
  return "";
}

std::string readMaxRate(const char* value, SenderConfig& cfg) {
  cfg.maxRate = static_cast<float>(std::atoi(value) * 1000.0);
  return "";
}

std::string readKeyFile(const char* value, SenderConfig& cfg) {
  cfg.keyFile = value;
  return cfg.keyFile.empty() ? "keyfile needs a file name" : "";
}

// A switch's word is read as an integer (0 = off), a real lever's as a decimal number. As with
// the options above, the field keeps a refused value: the parse ends there.
std::string readLever(const LeverRow& row, const char* value, SenderLevers& levers) {
  const float v = row.field.kind() == LeverKind::kSwitch ? (std::atoi(value) != 0 ? 1.0f : 0.0f)
                                                         : readReal(value);
  row.field.set(levers, v);
  return row.range.accepts(v) ? "" : row.range.refusal;
}

struct OptionWithValue {
  const char* name;
  std::string (*read)(const char* value, SenderConfig& cfg);
};

// The usage text's five options, tested first in every pass.
const OptionWithValue kSpecifiedOptions[] = {{"-ect", readEct},
                                             {"-scale", readScale},
                                             {"-delaytarget", readDelayTarget},
                                             {"-cwvmem", readCwvMem},
                                             {"-maxrate", readMaxRate}};
const OptionWithValue kKeyFileOption = {"-keyfile", readKeyFile};

// Where the option parser stands: argv[p] is the next word.
struct OptionCursor {
  int argc;
  const char* const* argv;
  int& p;
};

// Tests `name` against the word at the cursor; on a match hands the word after it to `read`
// and steps over both. False, with the refusal, when the value is missing or refused.
template <class Read>
bool takeOption(OptionCursor& at, const char* name, Read read, std::string& refusal) {
  if (at.p >= at.argc || at.argv[at.p][0] == '@' || !contains(at.argv[at.p], name)) return true;
  // The option's own name, not the word: a credential that happens to hold an option name must
  // not be echoed.
  if (at.p + 1 >= at.argc) {
    refusal = std::string("missing value for option ") + name;
    return false;
  }
  refusal = read(at.argv[at.p + 1]);
  if (!refusal.empty()) return false;
  at.p += 2;
  return true;
}

// One pass over the options that take a value: each name is tested once, in this order; a
// match consumes the word and its value and the following names are tested against the next
// word. The specified five come first, then the levers in the table's order, then -keyfile.
bool takeOptionsWithValues(OptionCursor& at, SenderConfig& cfg, std::string& refusal) {
  for (const OptionWithValue& option : kSpecifiedOptions) {
    auto read = [&](const char* value) { return option.read(value, cfg); };
    if (!takeOption(at, option.name, read, refusal)) return false;
  }
  for (const LeverRow& row : kLevers) {
    auto read = [&](const char* value) { return readLever(row, value, cfg.levers); };
    if (!takeOption(at, row.word, read, refusal)) return false;
  }
  auto read = [&](const char* value) { return kKeyFileOption.read(value, cfg); };
  return takeOption(at, kKeyFileOption.name, read, refusal);
}

// The options without a value other than -lowdelay and -help; false for a word that names none.
bool takeFlag(const char* word, SenderConfig& cfg) {
  if (contains(word, "-keepgoing")) {
    cfg.keepGoing = true;
  } else if (contains(word, "-commandreport")) {
    cfg.commandReport = true;
  } else {
    return false;
  }
  return true;
}

SenderArgsResult helpResult() {
  SenderArgsResult help;
  help.exitStatus = 0;
  help.message = senderUsageText() + senderExtendedHelpText();
  return help;
}

SenderArgsResult runResult(const std::string& warnings) {
  SenderArgsResult r;
  r.run = true;
  r.warnings = warnings;
  return r;
}

}  // namespace

SenderArgsResult parseSenderOptions(int argc, const char* const* argv, int& p, SenderConfig& cfg) {
  OptionCursor at{argc, argv, p};
  // Options are words with a "-" anywhere (so --ect selects -ect as well). A credential given
  // as @FILE is never an option, whatever characters the file name holds.
  while (p < argc && argv[p][0] != '@' && contains(argv[p], "-")) {
    const int before = p;
    if (contains(argv[p], "-lowdelay")) {
      applyLowDelayMode(cfg);
      p++;
      continue;
    }
    std::string refusal;
    if (!takeOptionsWithValues(at, cfg, refusal)) return stop(kExitCommandLineError, refusal);
    if (p != before) continue;
    // Options without a value, only for a word that names none of those above.
    if (contains(argv[p], "-help")) return helpResult();
    // A credential that contains "-" lands here; the word is therefore never shown, only its
    // position.
    if (!takeFlag(argv[p], cfg)) {
      return stop(kExitCommandLineError, "unknown option in argument " + std::to_string(p) +
                                             " (not shown, it may be the credential)");
    }
    p++;
  }
  return runResult("");
}

namespace {

// Reads the credential word (or the file that @FILE names) into auth; the refusal or "".
std::string readCredential(const char* word, std::string& auth) {
  if (word[0] == '@') {
    std::string why;
    if (!readCredentialFile(word + 1, auth, why))
      return std::string("cannot read the credential file ") + (word + 1) + ": " + why;
  } else {
    auth = word;
  }
  if (auth.size() > kMaxAuthLength)
    return "auth is longer than " + std::to_string(kMaxAuthLength) + " characters";
  return "";
}

// The receiver's address and port from argv[p] on; p ends after them.
std::string readReceiver(const char* const* argv, int& p, SenderConfig& cfg) {
  cfg.out_ip = argv[p++];
  if (!isDottedIpv4(cfg.out_ip)) return "out_ip is not a dotted IPv4 address: " + cfg.out_ip;
  if (!readPortNumber(argv[p], cfg.out_port))
    return std::string("out_port is not a port number from 1 to 65535: ") + argv[p];
  p++;
  return "";
}

// Camera i's SSRC word: hexadecimal; strtoul accepts an optional 0x in front and reads text that
// is no number as 0, which is taken with a warning.
std::string readSsrc(const char* word, int i, SenderConfig& cfg, std::string& warnings) {
  const std::string n = std::to_string(i + 1);
  cfg.in_ssrc[i] = static_cast<uint32_t>(std::strtoul(word, nullptr, 16));
  if (!isHexSsrc(word)) {
    warnings += "in_ssrc_" + n + " is not a 32-bit hexadecimal number: " + word + " (read as " +
                formatSsrc(cfg.in_ssrc[i]) + ")\n";
  }
  // The controller keeps one stream per SSRC and the receiver refuses an SSRC list that names
  // one twice, so two cameras with one SSRC would stop all forwarding.
  for (int j = 0; j < i; j++) {
    if (cfg.in_ssrc[j] == cfg.in_ssrc[i])
      return "in_ssrc_" + n + " is the SSRC of camera " + std::to_string(j + 1) + " too: " + word;
  }
  return "";
}

std::string readPriority(const char* word, int i, SenderConfig& cfg, std::string& warnings) {
  const std::string n = std::to_string(i + 1);
  cfg.priority[i] = readReal(word);
  if (!isWholeNumber(word) || !(cfg.priority[i] >= kMinPriority) || !std::isfinite(cfg.priority[i]))
    return "prio_" + n + " is not a priority of at least 0.1: " + word;
  if (cfg.priority[i] > kAdvisedMaxPriority)
    warnings += "prio_" + n + " " + word + " is outside the advised range [0.1..1.0]\n";
  return "";
}

// Camera i's four words from argv[p] on; p ends after them.
std::string readCamera(const char* const* argv, int& p, int i, SenderConfig& cfg,
                       std::string& warnings) {
  const std::string n = std::to_string(i + 1);
  cfg.in_ip[i] = argv[p++];
  if (!isDottedIpv4(cfg.in_ip[i]))
    return "in_ip_" + n + " is not a dotted IPv4 address: " + cfg.in_ip[i];
  if (!readPortNumber(argv[p], cfg.in_port[i]))
    return "in_port_" + n + " is not a port number from 1 to 65535: " + argv[p];
  p++;
  std::string refusal = readSsrc(argv[p++], i, cfg, warnings);
  if (refusal.empty()) refusal = readPriority(argv[p++], i, cfg, warnings);
  return refusal;
}

// Checked last, so that a mistake in another word is reported as such. The credential is never
// shown.
std::string credentialTextRefusal(const std::string& auth) {
  if (hasControlCharacter(auth)) return "auth contains a line break or another control character";
  if (!isBase64(auth))
    return "auth is not Base64 text (letters, digits, + and /, padded with = to a multiple of 4 "
           "characters)";
  return "";
}

std::string scaleWarning(float scale) {
  if (scale >= kAdvisedMinScale && scale <= kAdvisedMaxScale) return "";
  char line[100];
  std::snprintf(line, sizeof line, "-scale %g is outside the advised range [0.5..1.0]\n",
                static_cast<double>(scale));
  return line;
}

SenderArgsResult countRefusal(int expected, int argc) {
  return stop(kExitCommandLineError, "expected " + std::to_string(expected - 1) +
                                         " arguments, but see " + std::to_string(argc - 1) +
                                         " ditto ?");
}

// The positional words from argv[p] on (the options are read); the refusal or "".
std::string readPositionals(const char* const* argv, int p, SenderConfig& cfg,
                            std::string& warnings) {
  std::string refusal = readCredential(argv[p], cfg.auth);
  p += 2;
  if (refusal.empty()) refusal = readReceiver(argv, p, cfg);
  for (int i = 0; refusal.empty() && i < cfg.nSources; i++)
    refusal = readCamera(argv, p, i, cfg, warnings);
  if (refusal.empty()) refusal = credentialTextRefusal(cfg.auth);
  return refusal;
}

}  // namespace

SenderArgsResult parseSenderArgs(int argc, const char* const* argv, SenderConfig& cfg) {
  if (argc <= 1) {
    SenderArgsResult r;
    r.exitStatus = kExitUsage;
    r.message = senderUsageText();
    return r;
  }
  int p = 1;
  SenderArgsResult options = parseSenderOptions(argc, argv, p, cfg);
  if (!options.run) return options;
  // Program name, auth, nsources, out_ip, out_port, and each option with its value.
  int expected = 5 + (p - 1);
  if (p + 1 >= argc) return countRefusal(expected, argc);  // no credential or no camera count
  cfg.nSources = std::atoi(argv[p + 1]);
  if (cfg.nSources < 1 || cfg.nSources > kMaxSources) {
    return stop(kExitCommandLineError,
                "nsources must be in range [1 .. " + std::to_string(kMaxSources) + "]");
  }
  expected += 4 * cfg.nSources;
  if (argc != expected) return countRefusal(expected, argc);
  std::string warnings;
  const std::string refusal = readPositionals(argv, p, cfg, warnings);
  if (!refusal.empty()) return stop(kExitCommandLineError, refusal);
  return runResult(scaleWarning(cfg.congestionScaleFactor) + warnings);
}

ControllerSettings controllerSettingsOf(const SenderConfig& cfg) {
  ControllerSettings s;
  s.congestionScaleFactor = cfg.congestionScaleFactor;
  s.delayTarget = cfg.delayTarget;
  s.bytesInFlightHistSize = cfg.bytesInFlightHistSize;
  s.maxRate = cfg.maxRate;
  return s;
}
