// The lever table and what is made from it: the parser, the -help text, the low-delay mode and
// the start-up line that names the levers in force.
#include <gtest/gtest.h>

#include <string>

#include "sender/options.h"

namespace {

// What -help printed after the usage text before the text was made from the lever table; a
// change to it is a change to what users read, never a side effect.
const char* const kExtendedHelp = R"(
Further options (off unless given; without them the sender behaves as described above):
 -keepgoing       : Keep running when a camera's control cannot be reached (a camera
                    that reboots): it is reported unreachable and tried again with a
                    growing interval (1 s up to 30 s) while the other streams go on; its
                    commands resume when it answers. Without it the sender ends with
                    status 1.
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
                    no window or bit-rate cut (other losses cut as usual)
 -steadyfloor s   : Once the link has been steady for 1 s (no loss, no fast start, no new
                    stream, the queue delay between a quarter of s and 1.2 x the delay
                    target, the sent rate within a quarter of where it was), lower the
                    delay target to s over 2 s; back to the target at once when that
                    ends (0 = off, default; a floor above the target is not used)
 -lowdelay        : The low-delay mode, the same as
                    -framedeadline 0.3 -dropuntilkey 1 -keyrequest 1 -norefresh 1
                    -minwindow 1 -resume 1 -stepmix 0.05 -rateinterval 0.12 -gaterate 1
                    -randomloss 1 -queuedrain 0.2 -firststart 0.05 -steadyfloor 0.04
                    (takes no value; an option after it changes its part of the mode)
 -keyfile FILE    : Seal (encrypt and authenticate) every datagram to and from the
                    receiver with the key in FILE (brenso_keygen); the receiver needs the
                    same key file. A missing or unsafe key file ends the sender (status 2)
 -help            : This text
Exit status: 0 after a stop by SIGINT or SIGTERM, 1 when a camera cannot be reached, 2 for
 a refused command line or credential file or a failed set-up, 255 without arguments.
)";

TEST(SenderHelp, ExtendedTextIsUnchanged) {
  EXPECT_EQ("\n" + senderExtendedHelpText(), kExtendedHelp);
}

}  // namespace
