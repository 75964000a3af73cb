// The sender's levers: every setting beyond the specified five options that changes what the
// sender decides. Each field is named as the option word that sets it; every default keeps the
// specified behaviour. The lever table below describes each one once, and the option parser, the
// -help text, the low-delay mode and the start-up line are all made from it.
#pragma once

#include <string>

struct SenderLevers {
  float queueAge = 0.5f;       // -queueage: s of media waiting before a camera's queue is discarded
  float frameDeadline = 0.0f;  // -framedeadline: s from capture for a whole frame; 0 = off
  bool dropUntilKey = false;   // -dropuntilkey: a dropped frame drops its dependants up to a key
  bool keyRequest = false;     // -keyrequest: a dropped frame asks the camera for a key frame
  bool keyOnLoss = false;      // -keyonloss: a reported loss asks the camera for a key frame
  bool stepCap = false;        // -stepcap: the camera step never above the target
  float stepMix = 0.0f;        // -stepmix: s, alternate between the steps around the target
  float stepDwell = 0.0f;      // -stepdwell: s, least time -stepmix holds each step
  float stepRound = 0.2f;      // -stepround: fraction of the way up that takes the next step
  float queueDrain = 0.0f;     // -queuedrain: s, the cameras below target until queues drain
  float rateInterval = 0.2f;   // -rateinterval: s between two event-free target adjustments
  bool noRefresh = false;      // -norefresh: no base-delay refresh while the window is full
  bool minWindow = false;      // -minwindow: window never below the cameras' lowest steps
  bool gapStart = false;       // -gapstart: fast start again at once after a feedback gap
  bool resume = false;         // -resume: window and targets from before a feedback gap
  float startQueue = 0.0f;     // -startqueue: s of queue delay that end fast start; 0 = trend
  float firstStart = 0.0f;     // -firststart: the same for the first fast start only; 0 = off
  bool gateRate = false;       // -gaterate: the frame gate's estimate at the targets if higher
  bool randomLoss = false;     // -randomloss: no cut at a loss on a short, flat queue
  float steadyFloor = 0.0f;    // -steadyfloor: s, the delay target's floor on a steady link
  bool resend = false;         // -resend: a lost packet sent again while its frame can make it
  bool repair = false;         // -repair: a lost or late frame asks the camera for a key frame
  float keyRoom = 0.0f;        // -keyroom: a key frame's deadline, times the others'; 0 = off
  float keyStep = 0.0f;        // -keystep: s of half the camera's target once a key frame is asked
  bool holdBack = false;       // -holdback: on a weak link the lowest priorities are not sent
};

// A real number, or a switch (its word is read as an integer; anything but 0 is on).
enum class LeverKind { kReal, kSwitch };

// The field of SenderLevers that a lever sets. A switch reads and writes as 0 or 1, so that every
// lever's value is one number.
class LeverField {
 public:
  constexpr LeverField(float SenderLevers::*real) : real_(real) {}
  constexpr LeverField(bool SenderLevers::*flag) : flag_(flag) {}
  LeverKind kind() const { return real_ != nullptr ? LeverKind::kReal : LeverKind::kSwitch; }
  float get(const SenderLevers& levers) const;
  void set(SenderLevers& levers, float value) const;  // a switch is on for any value but 0

 private:
  float SenderLevers::*real_ = nullptr;
  bool SenderLevers::*flag_ = nullptr;
};

// The values a real lever accepts, and the message that refuses any other. A switch takes every
// value (refusal is null).
struct LeverRange {
  float low = 0.0f;
  bool lowIncluded = true;
  float high = 0.0f;
  bool highIncluded = true;
  const char* refusal = nullptr;
  bool accepts(float value) const;
};

// The lever's part in the low-delay mode: its place in the mode's listing (1 first; 0 = not in
// the mode) and the value the mode gives it.
struct LeverInMode {
  int place = 0;
  float value = 0.0f;
};

// The lever's entry in the -help text: its place there (1 first), the name of its value, and
// the text, already split into lines (by "\n", without the indentation).
struct LeverHelp {
  int place = 0;
  const char* valueName = "";
  const char* text = "";
};

struct LeverRow {
  const char* word;  // the option word, as it is matched: "-queueage"
  LeverField field;
  LeverRange range;
  LeverInMode lowDelay;
  LeverHelp help;
};

// Every lever, in the order the option parser tests their words (a word that holds two names is
// taken by the first; this order is part of the command line's behaviour).
constexpr int kLeverCount = 25;
extern const LeverRow kLevers[kLeverCount];

// The value the lever has when no option sets it.
float leverDefault(const LeverRow& row);

// Sets every lever of the low-delay mode to the mode's value; the others keep theirs.
void applyLowDelayLevers(SenderLevers& levers);

// A lever's value as -help and the start-up line show it ("0.3", "1").
std::string formatLeverValue(float value);

// The levers in force as option words with their values: with lowDelay the mode's levers in
// the mode's order, then every other lever away from its default in the order -help lists them;
// without it only the levers away from their defaults. Empty when there are none.
std::string leversInForce(const SenderLevers& levers, bool lowDelay);

// One option's entry of the -help text: " -head" padded to the text's column, then the text's
// lines (separated by "\n"), each following line indented to that column; ends in a newline.
std::string helpEntry(const std::string& head, const std::string& text);

// The entries of every lever in the order -help lists them.
std::string leverHelpText();

// The text of -lowdelay's entry: the mode's levers with their values, wrapped to the help's
// width, between a line that names the mode and one that says how it is used.
std::string lowDelayHelpText();
