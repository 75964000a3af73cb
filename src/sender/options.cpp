#include "sender/options.h"

#include <arpa/inet.h>
#include <sys/stat.h>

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

// Reads the credential from a file; false with a reason when it cannot be read. A regular file
// that group or others may read is taken with a warning: the credential opens the cameras, and
// the file was meant to keep it from other users.
bool readCredentialFile(const char* path, std::string& out, std::string& why,
                        std::string& warnings) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    warnings += std::string("credential file ") + path + " is readable by others (chmod 600 " +
                path + ")\n";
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
         helpEntry("-help", "This text") + helpEntry("-h, --help", "The same") +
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

// The options without a value, matched by substring like the others.
const char* const kLowDelayWord = "-lowdelay";
const char* const kKeepGoingWord = "-keepgoing";
const char* const kCommandReportWord = "-commandreport";
const char* const kHelpWord = "-help";

// The short form of -help is matched as the whole word only: "h" is part of other option words
// ("-norefresh") and of many credentials.
bool isShortHelpWord(const char* word) {
  return std::strcmp(word, "-h") == 0 || std::strcmp(word, "--h") == 0;
}

// Calls visit(name) for every option name the parser matches by substring.
template <class Visit>
void forEachOptionName(Visit visit) {
  for (const OptionWithValue& option : kSpecifiedOptions) visit(option.name);
  for (const LeverRow& row : kLevers) visit(row.word);
  for (const char* name :
       {kKeyFileOption.name, kLowDelayWord, kKeepGoingWord, kCommandReportWord, kHelpWord})
    visit(name);
}

// The parser would take the word for an option.
bool namesAnOption(const char* word) {
  bool names = isShortHelpWord(word);
  forEachOptionName([&](const char* name) { names = names || contains(word, name); });
  return names;
}

// The word is an option's name itself ("-ect", "--ect"), not merely a word that holds one.
bool isOptionName(const char* word) {
  bool exact = isShortHelpWord(word);
  forEachOptionName([&](const char* name) {
    exact =
        exact || std::strcmp(word, name) == 0 || (word[0] == '-' && !std::strcmp(word + 1, name));
  });
  return exact;
}

// The option word last taken before the positional words, for the hints that follow a refused
// camera count.
struct LastOption {
  const char* name = nullptr;  // the option's own name, never the word
  bool tookValue = false;
};

// Where the option parser stands: argv[p] is the next word.
struct OptionCursor {
  int argc;
  const char* const* argv;
  int& p;
  LastOption last;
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
  at.last = LastOption{name, true};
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
bool takeFlag(OptionCursor& at, SenderConfig& cfg) {
  const char* word = at.argv[at.p];
  if (contains(word, kKeepGoingWord)) {
    cfg.keepGoing = true;
    at.last = LastOption{kKeepGoingWord, false};
  } else if (contains(word, kCommandReportWord)) {
    cfg.commandReport = true;
    at.last = LastOption{kCommandReportWord, false};
  } else {
    return false;
  }
  return true;
}

// The words from argv[p] on are a credential, a camera count from 1 to 6 and the words that
// count asks for: argv[p] stands in the credential's position.
bool positionalsFollowFrom(int argc, const char* const* argv, int p) {
  if (p + 1 >= argc) return false;
  const int n = std::atoi(argv[p + 1]);
  return n >= 1 && n <= kMaxSources && argc - p == 4 + 4 * n;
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

namespace {

// The option words from the cursor on; the cursor ends on the first word that is none.
SenderArgsResult readOptions(OptionCursor& at, SenderConfig& cfg) {
  const int argc = at.argc;
  const char* const* argv = at.argv;
  int& p = at.p;
  // Options are words with a "-" anywhere (so --ect selects -ect as well). A credential given
  // as @FILE is never an option, whatever characters the file name holds; nor is a word with a
  // control character (which no option word has) where the words after it are a camera count
  // and the words it asks for: that word stands in the credential's position.
  while (p < argc && argv[p][0] != '@' && contains(argv[p], "-")) {
    if (hasControlCharacter(argv[p]) && positionalsFollowFrom(argc, argv, p)) break;
    const int before = p;
    if (contains(argv[p], kLowDelayWord)) {
      applyLowDelayMode(cfg);
      at.last = LastOption{kLowDelayWord, false};
      p++;
      continue;
    }
    std::string refusal;
    if (!takeOptionsWithValues(at, cfg, refusal)) return stop(kExitCommandLineError, refusal);
    if (p != before) continue;
    // Options without a value, only for a word that names none of those above.
    if (contains(argv[p], kHelpWord) || isShortHelpWord(argv[p])) return helpResult();
    // A credential that contains "-" lands here; the word is therefore never shown, only its
    // position.
    if (!takeFlag(at, cfg)) {
      return stop(kExitCommandLineError, "unknown option in argument " + std::to_string(p) +
                                             " (not shown, it may be the credential)");
    }
    p++;
  }
  return runResult("");
}

}  // namespace

SenderArgsResult parseSenderOptions(int argc, const char* const* argv, int& p, SenderConfig& cfg) {
  OptionCursor at{argc, argv, p, LastOption{}};
  return readOptions(at, cfg);
}

namespace {

// Reads the credential word (or the file that @FILE names) into auth; the refusal or "".
std::string readCredential(const char* word, std::string& auth, std::string& warnings) {
  if (word[0] == '@') {
    std::string why;
    if (!readCredentialFile(word + 1, auth, why, warnings))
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

// A word of digits, dots and signs only (a count, a port, an address) cannot be a credential: a
// Basic credential is Base64 of user:password, whose first character is a letter, and the same
// text given unencoded holds a ":". Nor can an option's own name. Only such a word is shown.
bool cannotBeCredential(const char* word) {
  if (isOptionName(word)) return true;
  const size_t n = std::strlen(word);
  return n > 0 && n <= 21 && std::strspn(word, "0123456789.+-") == n;
}

bool isCountWord(const char* word) {
  const int n = std::atoi(word);
  return std::strspn(word, "0123456789") == std::strlen(word) && n >= 1 && n <= kMaxSources;
}

// The likely mistake behind a refused camera count, from the words around the credential's
// position p; empty when none can be told.
std::string countMistakeHint(const char* const* argv, int p, const LastOption& last) {
  const char* authWord = argv[p];
  if (last.name == kLowDelayWord && isWholeNumber(authWord)) return "-lowdelay takes no value";
  // A numeric option that took a word that is no number (the credential, as a rule) as its value
  // left the words after it one place to the left. -keyfile takes a name: whether it took the
  // credential or the credential and the count are swapped cannot be told.
  if (last.tookValue && !isWholeNumber(argv[p - 1]) && isWholeNumber(authWord)) {
    if (last.name == kKeyFileOption.name) return "";
    return std::string("the option ") + last.name +
           " may lack its value (it took the word after it)";
  }
  if (isCountWord(authWord))
    return "the credential and the count look swapped (the credential comes first)";
  if (namesAnOption(argv[p + 1])) return "options go before the credential";
  return "";
}

// The line after the refusal of the camera count: which word was read as the count, what the
// words after the options must be and, where it can be told, the likely mistake.
std::string countWordExplanation(const char* const* argv, int p, const LastOption& last) {
  const char* countWord = argv[p + 1];
  std::string line = "argument " + std::to_string(p + 1);
  if (cannotBeCredential(countWord) && std::strcmp(countWord, argv[p]) != 0) {
    line += std::string(" (\"") + countWord + "\")";
  } else {
    line += " (not shown, it may be the credential)";
  }
  line +=
      " was read as nsources; the words after the options must be: auth nsources out_ip "
      "out_port, then per camera in_ip in_port in_ssrc prio";
  const std::string hint = countMistakeHint(argv, p, last);
  if (!hint.empty()) line += "; " + hint;
  return line;
}

// The positional words from argv[p] on (the options are read); the refusal or "".
std::string readPositionals(const char* const* argv, int p, SenderConfig& cfg,
                            std::string& warnings) {
  std::string refusal = readCredential(argv[p], cfg.auth, warnings);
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
  OptionCursor at{argc, argv, p, LastOption{}};
  SenderArgsResult options = readOptions(at, cfg);
  if (!options.run) return options;
  // Program name, auth, nsources, out_ip, out_port, and each option with its value.
  int expected = 5 + (p - 1);
  if (p + 1 >= argc) return countRefusal(expected, argc);  // no credential or no camera count
  cfg.nSources = std::atoi(argv[p + 1]);
  if (cfg.nSources < 1 || cfg.nSources > kMaxSources) {
    return stop(kExitCommandLineError, "nsources must be in range [1 .. " +
                                           std::to_string(kMaxSources) + "]\n" +
                                           countWordExplanation(argv, p, at.last));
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
