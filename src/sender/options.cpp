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
  static const char* const kLines[] = {
      "Further options (off unless given; without them the sender behaves as described above):",
      " -keepgoing       : Keep running when a camera's control cannot be reached (a camera",
      "                    that reboots): it is reported unreachable and tried again with a",
      "                    growing interval (1 s up to 30 s) while the other streams go on; its",
      "                    commands resume when it answers. Without it the sender ends with",
      "                    status 1.",
      " -queueage s      : Discard a camera's queue when its oldest packet waited s (default 0.5)",
      " -framedeadline s : Send a frame only when all of it can arrive within s of its capture;",
      "                    otherwise drop the whole frame in the sender (0 = off, default)",
      " -gaterate n      : 1 = the frame deadline's arrival estimate sends at the streams' targets",
      "                    when they are above the acknowledged rate",
      " -dropuntilkey n  : 1 = a dropped frame also drops the frames after it until a key frame",
      " -keyrequest n    : 1 = a dropped frame asks the camera once for a new key frame",
      " -keyonloss n     : 1 = a loss on the way to the receiver asks the camera for a key frame",
      " -stepcap n       : 1 = command the highest camera step that is not above the target",
      " -stepround f     : Command the camera step above the target when the target lies more",
      "                    than f of the way up to it (0 to below 1, default 0.2; -stepcap 1",
      "                    never rounds up)",
      " -stepmix s       : Alternate the camera between the steps below and above the target so",
      "                    that its mean rate is the target, the queue it builds at the upper",
      "                    step bounded by 2 s x the steps' difference (0 = off, default)",
      " -queuedrain s    : Command the cameras below their targets by what waits in the sender's",
      "                    queues over s (all by the same share, at most half), so that a backlog",
      "                    drains in about s instead of staying while the cameras run at their",
      "                    targets (0 = off, default)",
      " -rateinterval s  : Least time between two target adjustments (default 0.2)",
      " -norefresh n     : 1 = no base-delay refresh while the congestion window is full",
      " -minwindow n     : 1 = keep the congestion window at least at what carries every camera",
      "                    at its lowest step over the round trip",
      " -gapstart n      : 1 = the first feedback after a gap of 0.5 s starts the fast start again",
      " -startqueue s    : Fast start (at the start, and again after 5 s without congestion)",
      "                    also ends when the queue delay exceeds s (0 = only its trend, default)",
      " -firststart s    : The same for the fast start at the start only (later fast starts end by",
      "                    the trend, or by -startqueue; 0 = off, default)",
      " -resume n        : 1 = after a feedback gap of 0.5 s, once the queue has drained, go back",
      "                    to the window and targets of the last feedback before it (halved if",
      "                    the queue delay rises above the target within 1 s)",
      " -randomloss n    : 1 = a loss while the queue delay stays below a quarter of the target",
      "                    and does not rise, at least 80 % of what is sent arrives and no more",
      "                    is sent than arrived without loss, is taken for the radio link's:",
      "                    no window or bit-rate cut (other losses cut as usual)",
      " -steadyfloor s   : Once the link has been steady for 1 s (no loss, no fast start, no new",
      "                    stream, the queue delay between a quarter of s and 1.2 x the delay",
      "                    target, the sent rate within a quarter of where it was), lower the",
      "                    delay target to s over 2 s; back to the target at once when that",
      "                    ends (0 = off, default; a floor above the target is not used)",
      " -lowdelay        : The low-delay mode, the same as",
      "                    -framedeadline 0.3 -dropuntilkey 1 -keyrequest 1 -norefresh 1",
      "                    -minwindow 1 -resume 1 -stepmix 0.05 -rateinterval 0.12 -gaterate 1",
      "                    -randomloss 1 -queuedrain 0.2 -firststart 0.05 -steadyfloor 0.04",
      "                    (takes no value; an option after it changes its part of the mode)",
      " -keyfile FILE    : Seal (encrypt and authenticate) every datagram to and from the",
      "                    receiver with the key in FILE (brenso_keygen); the receiver needs the",
      "                    same key file. A missing or unsafe key file ends the sender (status 2)",
      " -help            : This text",
      "Exit status: 0 after a stop by SIGINT or SIGTERM, 1 when a camera cannot be reached, 2 for",
      " a refused command line or credential file or a failed set-up, 255 without arguments.",
  };
  return linesOf(kLines);
}

void applyLowDelayMode(SenderConfig& cfg) {
  // Whole frames only, and only those that can arrive within 300 ms of capture; after a drop the
  // frames that depend on the dropped one go too and the camera is asked for a key frame; the
  // base delay is not refreshed while our own queue is likely, and the window always carries
  // every camera's lowest step.
  cfg.levers.frameDeadline = 0.3f;
  cfg.levers.dropUntilKey = true;
  cfg.levers.keyRequest = true;
  cfg.levers.noRefresh = true;
  cfg.levers.minWindow = true;
  // After an outage or a feedback blackout the window and targets that worked before come back
  // once the queue has drained, instead of a climb from the lowest camera steps.
  cfg.levers.resume = true;
  // The camera alternates between the steps around its target instead of running a step above
  // it (a standing queue, frames dropped in the sender) or below it (capacity unused); with the
  // target adjusted every 0.12 s instead of 0.2 s the link is used as much as without the mode.
  cfg.levers.stepMix = 0.05f;
  cfg.levers.rateInterval = 0.12f;
  // The acknowledged rate lags the targets after every rise: judged by it alone, frames that
  // could arrive in time were dropped (on a driving trace 11 % of the frames, 4 % late).
  cfg.levers.gateRate = true;
  // Random loss on the radio link cuts neither the window nor the targets.
  cfg.levers.randomLoss = true;
  // A backlog in the sender's queues (after a climb that overshot, a key frame, a step above the
  // target) stays as long as the cameras run at what the link carries: every later frame waits
  // behind it. The cameras run below their targets until the backlog has gone, within about
  // 0.2 s.
  cfg.levers.queueDrain = 0.2f;
  // On a short round trip the window grows in the first fast start faster than the queue-delay
  // trend ends it (a 290 ms bottleneck queue in the third second of a 3 Mbit/s, 20 ms link);
  // ending it at 50 ms of queue delay keeps the start-up short. Later fast starts end by the
  // trend alone, so that the climb after a fade is not cut short.
  cfg.levers.firstStart = 0.05f;
  // Once the link has been steady for a second the queue held at the delay target is only
  // delay: the target falls to 40 ms (the step case's 1 Mbit/s phase, whose queue sat near
  // 100 ms, and every case with a steady bottleneck), and comes back at the first loss, rise,
  // change of rate or empty queue, so that a link that varies keeps the target it needs.
  cfg.levers.steadyFloor = 0.04f;
}

SenderArgsResult parseSenderOptions(int argc, const char* const* argv, int& p, SenderConfig& cfg) {
  // Options are words with a "-" anywhere (so --ect selects -ect as well). A credential given
  // as @FILE is never an option, whatever characters the file name holds.
  while (p < argc && argv[p][0] != '@' && contains(argv[p], "-")) {
    const int before = p;
    if (contains(argv[p], "-lowdelay")) {
      applyLowDelayMode(cfg);
      p++;
      continue;
    }
    // Each name is tested once per pass, in this order; a match consumes the word and its value
    // and the following names are tested against the next word. The specified five come first.
    static const char* const kNames[] = {
        "-ect",          "-scale",         "-delaytarget",  "-cwvmem",      "-maxrate",
        "-queueage",     "-framedeadline", "-dropuntilkey", "-keyrequest",  "-stepcap",
        "-rateinterval", "-norefresh",     "-minwindow",    "-gapstart",    "-keyonloss",
        "-resume",       "-stepround",     "-stepmix",      "-startqueue",  "-gaterate",
        "-randomloss",   "-queuedrain",    "-firststart",   "-steadyfloor", "-keyfile"};
    for (const char* name : kNames) {
      if (p >= argc || argv[p][0] == '@' || !contains(argv[p], name)) continue;
      // The option's own name, not the word: a credential that happens to hold an option name
      // must not be echoed.
      if (p + 1 >= argc)
        return stop(kExitCommandLineError, std::string("missing value for option ") + name);
      const char* value = argv[p + 1];
      if (std::strcmp(name, "-ect") == 0) {
        cfg.ect = std::atoi(value);
        if (cfg.ect < 0 || cfg.ect > 2)
          return stop(kExitCommandLineError, "ect must be 0, 1 or 2 ");
      } else if (std::strcmp(name, "-scale") == 0) {
        cfg.congestionScaleFactor = readReal(value);
      } else if (std::strcmp(name, "-delaytarget") == 0) {
        cfg.delayTarget = readReal(value);
        // The window and the rates are steered by the queue delay relative to this target; 0
        // or less divides by zero. Option values are not echoed: a forgotten value would make
        // the credential the value.
        if (!(cfg.delayTarget > 0.0f)) {
          return stop(kExitCommandLineError, "delaytarget must be a number of seconds above 0");
        }
      } else if (std::strcmp(name, "-cwvmem") == 0) {
        cfg.bytesInFlightHistSize = std::atoi(value);
        if (cfg.bytesInFlightHistSize > kCwvMemMax || cfg.bytesInFlightHistSize < kCwvMemMin) {
          return stop(kExitCommandLineError,
                      "cwvmem must be in range [2 .. " + std::to_string(kCwvMemMax) + "]");
        }
      } else if (std::strcmp(name, "-maxrate") == 0) {
        cfg.maxRate = static_cast<float>(std::atoi(value) * 1000.0);
      } else if (std::strcmp(name, "-queueage") == 0) {
        cfg.levers.queueAge = readReal(value);
        if (!(cfg.levers.queueAge > 0.0f))
          return stop(kExitCommandLineError, "queueage must be above 0");
      } else if (std::strcmp(name, "-framedeadline") == 0) {
        cfg.levers.frameDeadline = readReal(value);
        if (cfg.levers.frameDeadline < 0.0f)
          return stop(kExitCommandLineError, "framedeadline must be 0 or more");
      } else if (std::strcmp(name, "-dropuntilkey") == 0) {
        cfg.levers.dropUntilKey = std::atoi(value) != 0;
      } else if (std::strcmp(name, "-keyrequest") == 0) {
        cfg.levers.keyRequest = std::atoi(value) != 0;
      } else if (std::strcmp(name, "-stepcap") == 0) {
        cfg.levers.stepCap = std::atoi(value) != 0;
      } else if (std::strcmp(name, "-stepround") == 0) {
        cfg.levers.stepRound = readReal(value);
        if (!(cfg.levers.stepRound >= 0.0f && cfg.levers.stepRound < 1.0f))
          return stop(kExitCommandLineError, "stepround must be at least 0 and below 1");
      } else if (std::strcmp(name, "-gaterate") == 0) {
        cfg.levers.gateRate = std::atoi(value) != 0;
      } else if (std::strcmp(name, "-startqueue") == 0) {
        cfg.levers.startQueue = readReal(value);
        if (!(cfg.levers.startQueue >= 0.0f && cfg.levers.startQueue <= 10.0f))
          return stop(kExitCommandLineError, "startqueue must be in range [0 .. 10]");
      } else if (std::strcmp(name, "-stepmix") == 0) {
        cfg.levers.stepMix = readReal(value);
        if (!(cfg.levers.stepMix >= 0.0f && cfg.levers.stepMix <= 10.0f))
          return stop(kExitCommandLineError, "stepmix must be in range [0 .. 10]");
      } else if (std::strcmp(name, "-rateinterval") == 0) {
        cfg.levers.rateInterval = readReal(value);
        if (cfg.levers.rateInterval < 0.0f || cfg.levers.rateInterval > 10.0f) {
          return stop(kExitCommandLineError, "rateinterval must be in range [0 .. 10]");
        }
      } else if (std::strcmp(name, "-norefresh") == 0) {
        cfg.levers.noRefresh = std::atoi(value) != 0;
      } else if (std::strcmp(name, "-minwindow") == 0) {
        cfg.levers.minWindow = std::atoi(value) != 0;
      } else if (std::strcmp(name, "-keyonloss") == 0) {
        cfg.levers.keyOnLoss = std::atoi(value) != 0;
      } else if (std::strcmp(name, "-gapstart") == 0) {
        cfg.levers.gapStart = std::atoi(value) != 0;
      } else if (std::strcmp(name, "-resume") == 0) {
        cfg.levers.resume = std::atoi(value) != 0;
      } else if (std::strcmp(name, "-firststart") == 0) {
        cfg.levers.firstStart = readReal(value);
        if (!(cfg.levers.firstStart >= 0.0f && cfg.levers.firstStart <= 10.0f))
          return stop(kExitCommandLineError, "firststart must be in range [0 .. 10]");
      } else if (std::strcmp(name, "-queuedrain") == 0) {
        cfg.levers.queueDrain = readReal(value);
        if (!(cfg.levers.queueDrain >= 0.0f && cfg.levers.queueDrain <= 10.0f))
          return stop(kExitCommandLineError, "queuedrain must be in range [0 .. 10]");
      } else if (std::strcmp(name, "-steadyfloor") == 0) {
        cfg.levers.steadyFloor = readReal(value);
        if (!(cfg.levers.steadyFloor >= 0.0f && cfg.levers.steadyFloor <= 10.0f))
          return stop(kExitCommandLineError, "steadyfloor must be in range [0 .. 10]");
      } else if (std::strcmp(name, "-randomloss") == 0) {
        cfg.levers.randomLoss = std::atoi(value) != 0;
      } else {
        cfg.keyFile = value;
        if (cfg.keyFile.empty()) return stop(kExitCommandLineError, "keyfile needs a file name");
      }
      p += 2;
    }
    // Options without a value, only for a word that names none of those above.
    if (p == before && contains(argv[p], "-help")) {
      SenderArgsResult help;
      help.exitStatus = 0;
      help.message = senderUsageText() + senderExtendedHelpText();
      return help;
    }
    if (p == before && contains(argv[p], "-keepgoing")) {
      cfg.keepGoing = true;
      p += 1;
      continue;
    }
    if (p == before && contains(argv[p], "-commandreport")) {
      cfg.commandReport = true;
      p += 1;
      continue;
    }
    // A credential that contains "-" lands here; the word is therefore never shown, only its
    // position.
    if (p == before) {
      return stop(kExitCommandLineError, "unknown option in argument " + std::to_string(p) +
                                             " (not shown, it may be the credential)");
    }
  }
  SenderArgsResult r;
  r.run = true;
  return r;
}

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

  auto countMessage = [&]() {
    return stop(kExitCommandLineError, "expected " + std::to_string(expected - 1) +
                                           " arguments, but see " + std::to_string(argc - 1) +
                                           " ditto ?");
  };
  if (p + 1 >= argc) return countMessage();  // no credential or no number of cameras

  const char* authArg = argv[p];
  cfg.nSources = std::atoi(argv[p + 1]);
  if (cfg.nSources < 1 || cfg.nSources > kMaxSources) {
    return stop(kExitCommandLineError,
                "nsources must be in range [1 .. " + std::to_string(kMaxSources) + "]");
  }
  expected += 4 * cfg.nSources;
  if (argc != expected) return countMessage();

  if (authArg[0] == '@') {
    std::string why;
    if (!readCredentialFile(authArg + 1, cfg.auth, why)) {
      return stop(kExitCommandLineError,
                  std::string("cannot read the credential file ") + (authArg + 1) + ": " + why);
    }
  } else {
    cfg.auth = authArg;
  }
  if (cfg.auth.size() > kMaxAuthLength) {
    return stop(kExitCommandLineError,
                "auth is longer than " + std::to_string(kMaxAuthLength) + " characters");
  }

  std::string warnings;
  p += 2;
  cfg.out_ip = argv[p++];
  if (!isDottedIpv4(cfg.out_ip)) {
    return stop(kExitCommandLineError, "out_ip is not a dotted IPv4 address: " + cfg.out_ip);
  }
  if (!readPortNumber(argv[p], cfg.out_port)) {
    return stop(kExitCommandLineError,
                std::string("out_port is not a port number from 1 to 65535: ") + argv[p]);
  }
  p++;
  for (int i = 0; i < cfg.nSources; i++) {
    const std::string n = std::to_string(i + 1);
    cfg.in_ip[i] = argv[p++];
    if (!isDottedIpv4(cfg.in_ip[i])) {
      return stop(kExitCommandLineError,
                  "in_ip_" + n + " is not a dotted IPv4 address: " + cfg.in_ip[i]);
    }
    if (!readPortNumber(argv[p], cfg.in_port[i])) {
      return stop(kExitCommandLineError,
                  "in_port_" + n + " is not a port number from 1 to 65535: " + argv[p]);
    }
    p++;
    // Hexadecimal; strtoul accepts an optional 0x in front and reads text that is no number as 0.
    const char* ssrcWord = argv[p++];
    cfg.in_ssrc[i] = static_cast<uint32_t>(std::strtoul(ssrcWord, nullptr, 16));
    if (!isHexSsrc(ssrcWord)) {
      warnings += "in_ssrc_" + n + " is not a 32-bit hexadecimal number: " + ssrcWord +
                  " (read as " + formatSsrc(cfg.in_ssrc[i]) + ")\n";
    }
    // The controller keeps one stream per SSRC and the receiver refuses an SSRC list that names
    // one twice, so two cameras with one SSRC would stop all forwarding.
    for (int j = 0; j < i; j++) {
      if (cfg.in_ssrc[j] == cfg.in_ssrc[i]) {
        return stop(kExitCommandLineError, "in_ssrc_" + n + " is the SSRC of camera " +
                                               std::to_string(j + 1) + " too: " + ssrcWord);
      }
    }
    const char* prioWord = argv[p++];
    cfg.priority[i] = readReal(prioWord);
    if (!isWholeNumber(prioWord) || !(cfg.priority[i] >= kMinPriority) ||
        !std::isfinite(cfg.priority[i])) {
      return stop(kExitCommandLineError,
                  "prio_" + n + " is not a priority of at least 0.1: " + prioWord);
    }
    if (cfg.priority[i] > kAdvisedMaxPriority) {
      warnings += "prio_" + n + " " + prioWord + " is outside the advised range [0.1..1.0]\n";
    }
  }
  // Checked last, so that a mistake in another word is reported as such. The credential is
  // never shown.
  if (hasControlCharacter(cfg.auth)) {
    return stop(kExitCommandLineError, "auth contains a line break or another control character");
  }
  if (!isBase64(cfg.auth)) {
    return stop(kExitCommandLineError,
                "auth is not Base64 text (letters, digits, + and /, padded with = to a multiple "
                "of 4 characters)");
  }
  if (cfg.congestionScaleFactor < kAdvisedMinScale ||
      cfg.congestionScaleFactor > kAdvisedMaxScale) {
    char line[100];
    std::snprintf(line, sizeof line, "-scale %g is outside the advised range [0.5..1.0]\n",
                  static_cast<double>(cfg.congestionScaleFactor));
    warnings = line + warnings;
  }
  SenderArgsResult r;
  r.run = true;
  r.warnings = warnings;
  return r;
}

ControllerSettings controllerSettingsOf(const SenderConfig& cfg) {
  ControllerSettings s;
  s.congestionScaleFactor = cfg.congestionScaleFactor;
  s.delayTarget = cfg.delayTarget;
  s.bytesInFlightHistSize = cfg.bytesInFlightHistSize;
  s.maxRate = cfg.maxRate;
  s.queueAgeLimit = cfg.levers.queueAge;
  s.rateInterval = cfg.levers.rateInterval;
  s.noRefresh = cfg.levers.noRefresh;
  s.minWindow = cfg.levers.minWindow;
  s.gapStart = cfg.levers.gapStart;
  s.resume = cfg.levers.resume;
  s.startQueue = cfg.levers.startQueue;
  s.firstStart = cfg.levers.firstStart;
  s.randomLoss = cfg.levers.randomLoss;
  s.steadyFloor = cfg.levers.steadyFloor;
  return s;
}

FrameGateSettings frameGateSettingsOf(const SenderConfig& cfg) {
  FrameGateSettings s;
  s.deadline_s = cfg.levers.frameDeadline;
  s.dropUntilKey = cfg.levers.dropUntilKey;
  s.keyRequest = cfg.levers.keyRequest;
  s.targetRate = cfg.levers.gateRate;
  return s;
}
