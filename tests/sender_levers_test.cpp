// The lever table and what is made from it: the parser, the -help text, the low-delay mode and
// the start-up line that names the levers in force.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "sender/levers.h"
#include "sender/options.h"

namespace {

// What -help prints after the usage text (as it was before the text was made from the lever
// table, with -commandreport added); a change to it is a change to what users read, never a
// side effect.
const char* const kExtendedHelp = R"(
Further options (off unless given; without them the sender behaves as described above):
 -keepgoing       : Keep running when a camera's control cannot be reached (a camera
                    that reboots): it is reported unreachable and tried again with a
                    growing interval (1 s up to 30 s) while the other streams go on; its
                    commands resume when it answers. Without it the sender ends with
                    status 1.
 -commandreport   : Every 200 ms also send the receiver one line per camera: the bit rate
                    and quality commanded, the target behind it and why it changed
 -queueage s      : Discard a camera's queue when its oldest packet waited s (default 0.5)
 -framedeadline s : Send a frame only when all of it can arrive within s of its capture;
                    otherwise drop the whole frame in the sender (0 = off, default)
 -gaterate n      : 1 = the frame deadline's arrival estimate sends at the streams' targets
                    when they are above the acknowledged rate
 -dropuntilkey n  : 1 = a dropped frame also drops the frames after it until a key frame
 -keyrequest n    : 1 = a dropped frame asks the camera once for a new key frame
 -keyonloss n     : 1 = a loss on the way to the receiver asks the camera for a key frame
 -stepcap n       : 1 = command the highest camera step that is not above the target
 -stepround f     : Command the camera step above the target when the target lies more
                    than f of the way up to it (0 to below 1, default 0.2; -stepcap 1
                    never rounds up)
 -stepmix s       : Alternate the camera between the steps below and above the target so
                    that its mean rate is the target, the queue it builds at the upper
                    step bounded by 2 s x the steps' difference (0 = off, default)
 -stepdwell s     : Hold each step of -stepmix at least s, so that a camera is sent fewer
                    commands; the mix keeps its mean by longer stretches, the queue at the
                    upper step growing to about (2 x -stepmix + s) x the steps' difference
                    (0 = off, default)
 -queuedrain s    : Command the cameras below their targets by what waits in the sender's
                    queues over s (all by the same share, at most half), so that a backlog
                    drains in about s instead of staying while the cameras run at their
                    targets (0 = off, default)
 -rateinterval s  : Least time between two target adjustments (default 0.2)
 -norefresh n     : 1 = no base-delay refresh while the congestion window is full
 -minwindow n     : 1 = keep the congestion window at least at what carries every camera
                    at its lowest step over the round trip
 -gapstart n      : 1 = the first feedback after a gap of 0.5 s starts the fast start again
 -startqueue s    : Fast start (at the start, and again after 5 s without congestion)
                    also ends when the queue delay exceeds s (0 = only its trend, default)
 -firststart s    : The same for the fast start at the start only (later fast starts end by
                    the trend, or by -startqueue; 0 = off, default)
 -resume n        : 1 = after a feedback gap of 0.5 s, once the queue has drained, go back
                    to the window and targets of the last feedback before it (halved if
                    the queue delay rises above the target within 1 s)
 -randomloss n    : 1 = a loss while the queue delay stays below a quarter of the target
                    and does not rise, at least 80 % of what is sent arrives and no more
                    is sent than arrived without loss, is taken for the radio link's:
                    no window or bit-rate cut (other losses cut as usual, and so does the
                    fifth loss in a row at the top of a queue shorter than the target)
 -steadyfloor s   : Once the link has been steady for 1 s (no loss, no fast start, no new
                    stream, the queue delay between a quarter of s and 1.2 x the delay
                    target, the sent rate within a quarter of where it was), lower the
                    delay target to s over 2 s; back to the target at once when that
                    ends (0 = off, default; a floor above the target is not used)
 -resend n        : 1 = send a packet the receiver reports missing once more, ahead of new
                    media, while it can still arrive by its frame's deadline
                    (-framedeadline, else 0.3 s from capture), at most twice the bytes lost
 -repair n        : 1 = a frame the feedback shows lost or late (with -framedeadline) asks
                    the camera for a key frame; one request at a time, the next after a
                    key frame from the camera or 1 s
 -keyroom f       : A key frame may start when it can arrive within f x the frame deadline
                    (-framedeadline; 0 or 1 = the same deadline as other frames, default)
 -keystep s       : Command a camera at half its target for s once a key frame is asked
                    for, so that the key frame is smaller and the queue before it shorter
                    (0 = off, default)
 -holdback n      : 1 = while the acknowledged rate (over about 2 s) is below the cameras'
                    lowest steps, send the cameras of the highest priority whole and none of
                    the others' frames, lowest priority first; a camera comes back when the
                    rate has stayed 1.1 x above the need including it for 2 s
 -lowdelay        : The low-delay mode, the same as
                    -framedeadline 0.3 -dropuntilkey 1 -keyrequest 1 -norefresh 1
                    -minwindow 1 -resume 1 -stepmix 0.05 -rateinterval 0.12 -gaterate 1
                    -randomloss 1 -queuedrain 0.2 -firststart 0.05 -steadyfloor 0.04
                    (takes no value; an option after it changes its part of the mode)
 -keyfile FILE    : Seal (encrypt and authenticate) every datagram to and from the
                    receiver with the key in FILE (brenso_keygen); the receiver needs the
                    same key file. A missing or unsafe key file ends the sender (status 2)
 -help            : This text
 -h, --help       : The same
Exit status: 0 after a stop by SIGINT or SIGTERM, 1 when a camera cannot be reached, 2 for
 a refused command line or credential file or a failed set-up, 255 without arguments.
)";

TEST(SenderHelp, ExtendedTextIsUnchanged) {
  // The raw string begins with the line break after its opening bracket, which the help text
  // itself does not have, so one is put before it here.
  EXPECT_EQ("\n" + senderExtendedHelpText(), kExtendedHelp);
}

// The options alone, as the simulator passes them; every word must be taken.
SenderArgsResult parseOptions(const std::vector<std::string>& words, SenderConfig& cfg) {
  // The pointers borrow from words, which outlives the call. There is no program name in front, so
  // parsing starts at index 0.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  int p = 0;
  SenderArgsResult r = parseSenderOptions(static_cast<int>(argv.size()), argv.data(), p, cfg);
  // p is moved on by the parser. Only an accepted command line has to be read to its end; after a
  // refusal p may stand anywhere.
  if (r.run) {
    EXPECT_EQ(p, static_cast<int>(words.size()));
  }
  return r;
}

// A value the row accepts that differs from its default, as a command-line word.
std::string valueAwayFromDefault(const LeverRow& row) {
  // The value is returned as text because it has to pass through the parser like a user's word.
  const float d = leverDefault(row);
  // A switch has just two states, so its other one is the only choice.
  if (row.field.kind() == LeverKind::kSwitch) return d != 0.0f ? "0" : "1";
  // A small step up is tried first, and a step down is used when the range refuses it: -queueage,
  // with its default of 0.5, is tried at 0.55.
  const float up = d + 0.05f;
  return formatLeverValue(row.range.accepts(up) ? up : d - 0.05f);
}

// Every lever other than `except` has the value `expected` gives it.
template <class Expected>
void expectOthers(const SenderLevers& levers, const LeverRow* except, Expected expected) {
  // Rows are told apart by address, so `except` has to point into kLevers itself; a copy of a row
  // would not be skipped. With a null pointer every row is checked.
  for (const LeverRow& other : kLevers) {
    if (&other != except) {
      EXPECT_EQ(other.field.get(levers), expected(other)) << other.word;
    }
  }
}

// Gives leverDefault the plain function form that expectOthers takes as its `expected`.
float defaultOf(const LeverRow& row) {
  return leverDefault(row);
}

// A place of 0 marks a lever the mode leaves alone, which then keeps its default: -rateinterval
// becomes 0.12 under the mode, while -queueage stays at 0.5.
float lowDelayOf(const LeverRow& row) {
  return row.lowDelay.place != 0 ? row.lowDelay.value : leverDefault(row);
}

// Sets one lever at a time and reads back the whole table, so a row tied to another row's field
// fails here: its own value may look right, but the other row no longer shows its default.
TEST(LeverTable, EachLeverSetsItsOwnFieldAndNothingElse) {
  for (const LeverRow& row : kLevers) {
    SCOPED_TRACE(row.word);
    const std::string value = valueAwayFromDefault(row);
    SenderConfig cfg;
    const SenderArgsResult r = parseOptions({row.word, value}, cfg);
    ASSERT_TRUE(r.run) << r.message;
    // For a number, the expected value is read back from the text and not taken from the sum that
    // made it, since formatting may round. A switch reads as 0 or 1, so the opposite of its
    // default is 1 minus it.
    const float want = row.field.kind() == LeverKind::kSwitch ? 1.0f - leverDefault(row)
                                                              : std::strtof(value.c_str(), nullptr);
    EXPECT_EQ(row.field.get(cfg.levers), want);
    // Without this difference a parser that ignored the option would pass the check above.
    EXPECT_NE(want, leverDefault(row));
    expectOthers(cfg.levers, &row, defaultOf);
    // The flags and the delay target live in SenderConfig beside the levers, out of reach of
    // expectOthers, so they are checked by themselves.
    EXPECT_FALSE(cfg.lowDelay || cfg.keepGoing || cfg.commandReport);
    EXPECT_EQ(cfg.delayTarget, SenderConfig().delayTarget);
  }
}

// Takes the values to try from each row's own range, so a new lever is covered without a new case
// here. By its help text -stepround runs from 0 to below 1: 0 is then an edge to accept, while
// -0.01, 1 and 1.01 are to be refused.
TEST(LeverTable, ValuesOutsideARangeAreRefusedWithItsMessageAndItsEdgesTaken) {
  for (const LeverRow& row : kLevers) {
    SCOPED_TRACE(row.word);
    const LeverRange& range = row.range;
    // A bound goes to `edges` when the range includes it and to `outside` when it does not; the
    // values 0.01 beyond the bounds are always outside.
    std::vector<float> outside, edges;
    if (row.field.kind() == LeverKind::kSwitch) {
      // Any integer: 0 is off, everything else on; a word that is no number reads as 0.
      edges = {-1.0f, 7.0f};
    } else {
      (range.lowIncluded ? edges : outside).push_back(range.low);
      outside.push_back(range.low - 0.01f);
      // A range open to infinity has no upper edge to try, and no number lies above it.
      if (std::isfinite(range.high)) {
        (range.highIncluded ? edges : outside).push_back(range.high);
        outside.push_back(range.high + 0.01f);
      }
    }
    for (float v : outside) {
      SenderConfig cfg;
      // A fresh configuration for each value keeps one result from hiding behind another.
      const SenderArgsResult r = parseOptions({row.word, formatLeverValue(v)}, cfg);
      EXPECT_FALSE(r.run) << v;
      EXPECT_EQ(r.exitStatus, kExitCommandLineError);
      // The wording belongs to the row's range and the parser adds the line break, so the whole
      // message is compared, not just the refusal.
      EXPECT_EQ(r.message, std::string(range.refusal) + "\n") << v;
    }
    for (float v : edges) {
      SenderConfig cfg;
      EXPECT_TRUE(parseOptions({row.word, formatLeverValue(v)}, cfg).run) << v;
    }
  }
}

// Checks that options act in the order they are given: the mode writes all its parts at its own
// place on the command line, and whichever word comes later wins.
TEST(LeverTable, LowDelaySetsEveryPartOfTheModeAndALaterOptionChangesItsPart) {
  SenderConfig mode;
  ASSERT_TRUE(parseOptions({"-lowdelay"}, mode).run);
  EXPECT_TRUE(mode.lowDelay);
  // No row is left out here: levers outside the mode must still be at their defaults.
  expectOthers(mode.levers, nullptr, lowDelayOf);
  for (const LeverRow& row : kLevers) {
    if (row.lowDelay.place == 0) continue;
    SCOPED_TRACE(row.word);
    // A mode value equal to the default would make the two orders below look the same, and the
    // checks would prove nothing.
    EXPECT_NE(row.lowDelay.value, leverDefault(row));
    SenderConfig after;
    // The default is the hardest value to override with, as it must count as given and not as
    // absent: "-lowdelay -rateinterval 0.2" has to end at 0.2 and not at the mode's 0.12.
    const std::string value = formatLeverValue(leverDefault(row));
    ASSERT_TRUE(parseOptions({"-lowdelay", row.word, value}, after).run);
    EXPECT_EQ(row.field.get(after.levers), leverDefault(row));
    // Changing one part must not undo the rest of the mode.
    expectOthers(after.levers, &row, lowDelayOf);
    // Given before the mode, the mode sets it anew.
    SenderConfig before;
    ASSERT_TRUE(parseOptions({row.word, value, "-lowdelay"}, before).run);
    // In the other order "-rateinterval 0.2 -lowdelay" ends at 0.12, so again no row is excepted.
    expectOthers(before.levers, nullptr, lowDelayOf);
  }
}

// Compares the help with the table row by row, so it also holds for a lever that was added to the
// table but not to the fixed text above.
TEST(LeverTable, HelpListsEveryLeverAndTheModesValues) {
  const std::string help = senderExtendedHelpText();
  const size_t modeAt = help.find("\n -lowdelay        : ");
  // Stops the test here, because substr throws when its start is npos.
  ASSERT_NE(modeAt, std::string::npos);
  // Only the mode's own entry, up to the option listed after it; elsewhere in the help a lever's
  // name could stand beside a number without being part of the mode.
  const std::string mode = help.substr(modeAt, help.find("\n -keyfile", modeAt) - modeAt);
  for (const LeverRow& row : kLevers) {
    SCOPED_TRACE(row.word);
    // The line break and the blanks around the value's name tie the match to the lever's own
    // entry, not to a mention inside another lever's description.
    EXPECT_NE(help.find("\n " + std::string(row.word) + " " + row.help.valueName + " "),
              std::string::npos);
    const std::string part = std::string(row.word) + " " + formatLeverValue(row.lowDelay.value);
    // Works both ways: each part of the mode must be named with its value, and a lever outside the
    // mode must not be.
    EXPECT_EQ(mode.find(part) != std::string::npos, row.lowDelay.place != 0);
  }
}

TEST(LeverTable, ModeLineNamesTheModeAndTheLeversInForce) {
  // The mode has an order of its own, which is not that of the help list: -gaterate follows
  // -framedeadline there but -rateinterval here.
  const std::string lowDelay =
      "-framedeadline 0.3 -dropuntilkey 1 -keyrequest 1 -norefresh 1 -minwindow 1 -resume 1 "
      "-stepmix 0.05 -rateinterval 0.12 -gaterate 1 -randomloss 1 -queuedrain 0.2 "
      "-firststart 0.05 -steadyfloor 0.04";
  // Options that are no levers, such as -delaytarget and -keepgoing, are not named, nor is a lever
  // given its default value outside the mode. Under -lowdelay the parts are named even at their
  // defaults, as "-framedeadline 0" shows. That case cuts the 19 characters of "-framedeadline 0.3
  // " off the mode's text and puts the changed part in the same place, while -stepcap, which is no
  // part of the mode, comes last.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string line;
  } cases[] = {
      {"nothing changed", {}, "mode: specified"},
      {"specified options and levers at their defaults",
       {"-delaytarget", "0.07", "-queueage", "0.5", "-stepcap", "0", "-keepgoing"},
       "mode: specified"},
      {"two levers, in the order -help lists them",
       {"-stepround", "0.5", "-queueage", "0.3"},
       "mode: specified: -queueage 0.3 -stepround 0.5"},
      {"the low-delay mode", {"-lowdelay"}, "mode: low-delay: " + lowDelay},
      {"the mode with a part changed and a lever beyond it",
       {"-lowdelay", "-stepcap", "1", "-framedeadline", "0"},
       "mode: low-delay: -framedeadline 0 " + lowDelay.substr(19) + " -stepcap 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the defaults each time, since levers left over from the case before would show
    // up in the line.
    SenderConfig cfg;
    ASSERT_TRUE(parseOptions(c.options, cfg).run);
    EXPECT_EQ(senderModeLine(cfg), c.line);
  }
}

}  // namespace
