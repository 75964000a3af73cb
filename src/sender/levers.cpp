#include "sender/levers.h"

#include <cstdio>
#include <limits>

namespace {

constexpr float kNoLimit = std::numeric_limits<float>::infinity();

// The ranges of real levers (a switch takes any value).
constexpr LeverRange anyValue() {
  return LeverRange{};
}
constexpr LeverRange above(float low, const char* refusal) {
  return LeverRange{low, false, kNoLimit, true, refusal};
}
constexpr LeverRange atLeast(float low, const char* refusal) {
  return LeverRange{low, true, kNoLimit, true, refusal};
}
constexpr LeverRange from(float low, float high, const char* refusal) {
  return LeverRange{low, true, high, true, refusal};
}
constexpr LeverRange fromBelow(float low, float high, const char* refusal) {
  return LeverRange{low, true, high, false, refusal};
}

constexpr LeverInMode kNotInMode{};
constexpr LeverInMode lowDelayPart(int place, float value) {
  return LeverInMode{place, value};
}

}  // namespace

// What the low-delay mode sets and why is told beside each of its rows.
const LeverRow kLevers[kLeverCount] = {
    {"-queueage",
     &SenderLevers::queueAge,
     above(0.0f, "queueage must be above 0"),
     kNotInMode,
     {1, "s", "Discard a camera's queue when its oldest packet waited s (default 0.5)"}},
    // Whole frames only, and only those that can arrive within 300 ms of capture.
    {"-framedeadline",
     &SenderLevers::frameDeadline,
     atLeast(0.0f, "framedeadline must be 0 or more"),
     lowDelayPart(1, 0.3f),
     {2, "s",
      "Send a frame only when all of it can arrive within s of its capture;\n"
      "otherwise drop the whole frame in the sender (0 = off, default)"}},
    // After a drop the frames that depend on the dropped one go too ...
    {"-dropuntilkey",
     &SenderLevers::dropUntilKey,
     anyValue(),
     lowDelayPart(2, 1),
     {4, "n", "1 = a dropped frame also drops the frames after it until a key frame"}},
    // ... and the camera is asked for a key frame.
    {"-keyrequest",
     &SenderLevers::keyRequest,
     anyValue(),
     lowDelayPart(3, 1),
     {5, "n", "1 = a dropped frame asks the camera once for a new key frame"}},
    {"-stepcap",
     &SenderLevers::stepCap,
     anyValue(),
     kNotInMode,
     {7, "n", "1 = command the highest camera step that is not above the target"}},
    // With the target adjusted every 0.12 s instead of 0.2 s, the camera alternating between
    // the steps around it (-stepmix) uses the link as much as without the mode.
    {"-rateinterval",
     &SenderLevers::rateInterval,
     from(0.0f, 10.0f, "rateinterval must be in range [0 .. 10]"),
     lowDelayPart(8, 0.12f),
     {12, "s", "Least time between two target adjustments (default 0.2)"}},
    // The base delay is not refreshed while our own queue is likely ...
    {"-norefresh",
     &SenderLevers::noRefresh,
     anyValue(),
     lowDelayPart(4, 1),
     {13, "n", "1 = no base-delay refresh while the congestion window is full"}},
    // ... and the window always carries every camera's lowest step.
    {"-minwindow",
     &SenderLevers::minWindow,
     anyValue(),
     lowDelayPart(5, 1),
     {14, "n",
      "1 = keep the congestion window at least at what carries every camera\n"
      "at its lowest step over the round trip"}},
    {"-gapstart",
     &SenderLevers::gapStart,
     anyValue(),
     kNotInMode,
     {15, "n", "1 = the first feedback after a gap of 0.5 s starts the fast start again"}},
    {"-keyonloss",
     &SenderLevers::keyOnLoss,
     anyValue(),
     kNotInMode,
     {6, "n", "1 = a loss on the way to the receiver asks the camera for a key frame"}},
    // After an outage or a feedback blackout the window and targets that worked before come back
    // once the queue has drained, instead of a climb from the lowest camera steps.
    {"-resume",
     &SenderLevers::resume,
     anyValue(),
     lowDelayPart(6, 1),
     {18, "n",
      "1 = after a feedback gap of 0.5 s, once the queue has drained, go back\n"
      "to the window and targets of the last feedback before it (halved if\n"
      "the queue delay rises above the target within 1 s)"}},
    {"-stepround",
     &SenderLevers::stepRound,
     fromBelow(0.0f, 1.0f, "stepround must be at least 0 and below 1"),
     kNotInMode,
     {8, "f",
      "Command the camera step above the target when the target lies more\n"
      "than f of the way up to it (0 to below 1, default 0.2; -stepcap 1\n"
      "never rounds up)"}},
    // The camera alternates between the steps around its target instead of running a step above
    // it (a standing queue, frames dropped in the sender) or below it (capacity unused).
    {"-stepmix",
     &SenderLevers::stepMix,
     from(0.0f, 10.0f, "stepmix must be in range [0 .. 10]"),
     lowDelayPart(7, 0.05f),
     {9, "s",
      "Alternate the camera between the steps below and above the target so\n"
      "that its mean rate is the target, the queue it builds at the upper\n"
      "step bounded by 2 s x the steps' difference (0 = off, default)"}},
    {"-stepdwell",
     &SenderLevers::stepDwell,
     from(0.0f, 10.0f, "stepdwell must be in range [0 .. 10]"),
     kNotInMode,
     {10, "s",
      "Hold each step of -stepmix at least s, so that a camera is sent fewer\n"
      "commands; the mix keeps its mean by longer stretches, the queue at the\n"
      "upper step growing to about (2 x -stepmix + s) x the steps' difference\n"
      "(0 = off, default)"}},
    {"-startqueue",
     &SenderLevers::startQueue,
     from(0.0f, 10.0f, "startqueue must be in range [0 .. 10]"),
     kNotInMode,
     {16, "s",
      "Fast start (at the start, and again after 5 s without congestion)\n"
      "also ends when the queue delay exceeds s (0 = only its trend, default)"}},
    // The acknowledged rate lags the targets after every rise: judged by it alone, frames that
    // could arrive in time were dropped (on a driving trace 11 % of the frames, 4 % late).
    {"-gaterate",
     &SenderLevers::gateRate,
     anyValue(),
     lowDelayPart(9, 1),
     {3, "n",
      "1 = the frame deadline's arrival estimate sends at the streams' targets\n"
      "when they are above the acknowledged rate"}},
    // Random loss on the radio link cuts neither the window nor the targets.
    {"-randomloss",
     &SenderLevers::randomLoss,
     anyValue(),
     lowDelayPart(10, 1),
     {19, "n",
      "1 = a loss while the queue delay stays below a quarter of the target\n"
      "and does not rise, at least 80 % of what is sent arrives and no more\n"
      "is sent than arrived without loss, is taken for the radio link's:\n"
      "no window or bit-rate cut (other losses cut as usual, and so does the\n"
      "fifth loss in a row at the top of a queue shorter than the target)"}},
    // A backlog in the sender's queues (after a climb that overshot, a key frame, a step above
    // the target) stays as long as the cameras run at what the link carries: every later frame
    // waits behind it. The cameras run below their targets until the backlog has gone, within
    // about 0.2 s.
    {"-queuedrain",
     &SenderLevers::queueDrain,
     from(0.0f, 10.0f, "queuedrain must be in range [0 .. 10]"),
     lowDelayPart(11, 0.2f),
     {11, "s",
      "Command the cameras below their targets by what waits in the sender's\n"
      "queues over s (all by the same share, at most half), so that a backlog\n"
      "drains in about s instead of staying while the cameras run at their\n"
      "targets (0 = off, default)"}},
    // On a short round trip the window grows in the first fast start faster than the queue-delay
    // trend ends it (a 290 ms bottleneck queue in the third second of a 3 Mbit/s, 20 ms link);
    // ending it at 50 ms of queue delay keeps the start-up short. Later fast starts end by the
    // trend alone, so that the climb after a fade is not cut short.
    {"-firststart",
     &SenderLevers::firstStart,
     from(0.0f, 10.0f, "firststart must be in range [0 .. 10]"),
     lowDelayPart(12, 0.05f),
     {17, "s",
      "The same for the fast start at the start only (later fast starts end by\n"
      "the trend, or by -startqueue; 0 = off, default)"}},
    // Once the link has been steady for a second the queue held at the delay target is only
    // delay: the target falls to 40 ms (the step case's 1 Mbit/s phase, whose queue sat near
    // 100 ms, and every case with a steady bottleneck), and comes back at the first loss, rise,
    // change of rate or empty queue, so that a link that varies keeps the target it needs.
    {"-steadyfloor",
     &SenderLevers::steadyFloor,
     from(0.0f, 10.0f, "steadyfloor must be in range [0 .. 10]"),
     lowDelayPart(13, 0.04f),
     {20, "s",
      "Once the link has been steady for 1 s (no loss, no fast start, no new\n"
      "stream, the queue delay between a quarter of s and 1.2 x the delay\n"
      "target, the sent rate within a quarter of where it was), lower the\n"
      "delay target to s over 2 s; back to the target at once when that\n"
      "ends (0 = off, default; a floor above the target is not used)"}},
    {"-resend",
     &SenderLevers::resend,
     anyValue(),
     kNotInMode,
     {21, "n",
      "1 = send a packet the receiver reports missing once more, ahead of new\n"
      "media, while it can still arrive by its frame's deadline\n"
      "(-framedeadline, else 0.3 s from capture), at most twice the bytes lost"}},
    {"-repair",
     &SenderLevers::repair,
     anyValue(),
     kNotInMode,
     {22, "n",
      "1 = a frame the feedback shows lost or late (with -framedeadline) asks\n"
      "the camera for a key frame; one request at a time, the next after a\n"
      "key frame from the camera or 1 s"}},
    {"-keyroom",
     &SenderLevers::keyRoom,
     from(0.0f, 10.0f, "keyroom must be in range [0 .. 10]"),
     kNotInMode,
     {23, "f",
      "A key frame may start when it can arrive within f x the frame deadline\n"
      "(-framedeadline; 0 or 1 = the same deadline as other frames, default)"}},
    {"-keystep",
     &SenderLevers::keyStep,
     from(0.0f, 10.0f, "keystep must be in range [0 .. 10]"),
     kNotInMode,
     {24, "s",
      "Command a camera at half its target for s once a key frame is asked\n"
      "for, so that the key frame is smaller and the queue before it shorter\n"
      "(0 = off, default)"}},
    {"-holdback",
     &SenderLevers::holdBack,
     anyValue(),
     kNotInMode,
     {25, "n",
      "1 = while the acknowledged rate (over about 2 s) is below the cameras'\n"
      "lowest steps, send the cameras of the highest priority whole and none of\n"
      "the others' frames, lowest priority first; a camera comes back when the\n"
      "rate has stayed 1.1 x above the need including it for 2 s"}},
};

float LeverField::get(const SenderLevers& levers) const {
  if (real_ != nullptr) return levers.*real_;
  return levers.*flag_ ? 1.0f : 0.0f;
}

void LeverField::set(SenderLevers& levers, float value) const {
  if (real_ != nullptr) {
    levers.*real_ = value;
  } else {
    levers.*flag_ = value != 0.0f;
  }
}

bool LeverRange::accepts(float value) const {
  if (refusal == nullptr) return true;
  const bool lowOk = lowIncluded ? value >= low : value > low;
  const bool highOk = highIncluded ? value <= high : value < high;
  return lowOk && highOk;
}

float leverDefault(const LeverRow& row) {
  return row.field.get(SenderLevers{});
}

void applyLowDelayLevers(SenderLevers& levers) {
  for (const LeverRow& row : kLevers) {
    if (row.lowDelay.place != 0) row.field.set(levers, row.lowDelay.value);
  }
}

std::string formatLeverValue(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

namespace {

// The -help text: option names up to this column, their text after it, no line longer than
// the widest of the hand-wrapped entries.
constexpr size_t kHelpColumn = 20;
constexpr size_t kHelpWidth = 91;

// Calls visit(row) for every row whose `place` (read by placeOf) is 1, 2, 3 ... in turn.
template <class PlaceOf, class Visit>
void inPlaceOrder(PlaceOf placeOf, Visit visit) {
  for (int place = 1; place <= kLeverCount; place++) {
    for (const LeverRow& row : kLevers) {
      if (placeOf(row) == place) visit(row);
    }
  }
}

int lowDelayPlace(const LeverRow& row) {
  return row.lowDelay.place;
}
int helpPlace(const LeverRow& row) {
  return row.help.place;
}

void appendWord(std::string& words, const LeverRow& row, float value) {
  if (!words.empty()) words += ' ';
  words += row.word;
  words += ' ';
  words += formatLeverValue(value);
}

// The words, broken into lines of at most `width` characters; an option stays on one line with
// its value (words holds them as "-word value" pairs, one space within, one between).
std::string wrapped(const std::string& words, size_t width) {
  std::string text, line;
  size_t start = 0;
  while (start < words.size()) {
    const size_t space = words.find(' ', start);
    size_t end = space == std::string::npos ? std::string::npos : words.find(' ', space + 1);
    if (end == std::string::npos) end = words.size();
    const std::string pair = words.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.size() + 1 + pair.size() > width) {
      text += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + pair;
  }
  return text + line;
}

}  // namespace

std::string leversInForce(const SenderLevers& levers, bool lowDelay) {
  std::string words;
  if (lowDelay) {
    inPlaceOrder(lowDelayPlace,
                 [&](const LeverRow& row) { appendWord(words, row, row.field.get(levers)); });
  }
  inPlaceOrder(helpPlace, [&](const LeverRow& row) {
    const bool listed = lowDelay && row.lowDelay.place != 0;
    const float value = row.field.get(levers);
    if (!listed && value != leverDefault(row)) appendWord(words, row, value);
  });
  return words;
}

std::string helpEntry(const std::string& head, const std::string& text) {
  std::string entry = " " + head;
  entry.resize(kHelpColumn - 2, ' ');
  entry += ": ";
  for (char c : text) {
    entry += c;
    if (c == '\n') entry += std::string(kHelpColumn, ' ');
  }
  return entry + "\n";
}

std::string leverHelpText() {
  std::string text;
  inPlaceOrder(helpPlace, [&](const LeverRow& row) {
    text += helpEntry(std::string(row.word) + " " + row.help.valueName, row.help.text);
  });
  return text;
}

std::string lowDelayHelpText() {
  std::string mode;
  inPlaceOrder(lowDelayPlace,
               [&](const LeverRow& row) { appendWord(mode, row, row.lowDelay.value); });
  return "The low-delay mode, the same as\n" + wrapped(mode, kHelpWidth - kHelpColumn) +
         "\n(takes no value; an option after it changes its part of the mode)";
}
