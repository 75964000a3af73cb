#!/usr/bin/env python3
"""The receiver restarted twice in a row on the running chain, with the checks and figures of
fault_test.py (whose docstring describes them):
  fault_restart_twice.py CASE [SENDER OPTION ...]
CASE is receiver_restart_twice, or receiver_restart_twice_lowdelay for the sender's low-delay
mode, which must also be back at 80 % of the rate before the fault within the seconds watched;
the seconds it took after the second restart are printed as "80 % of the rate before after N s".
A second restart soon after the first one finds the sender still in its recovery from the first:
what it remembered of the path, and its guard against a path that got worse, are tried again
before they have settled."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_test  # noqa: E402

# Each restart: the receiver killed, started again this long after.
DOWN_S = 3
# From the first restart's start to the second's.
APART_S = 5


def receiver_restart_twice(chain):
    for n in range(2):
        if n:
            time.sleep(APART_S - DOWN_S)
        chain.kill("receiver")
        time.sleep(DOWN_S)
        chain.start_receiver()
    return f"receiver killed (SIGKILL) and started again {DOWN_S} s later, twice, " \
           f"{APART_S} s apart"


fault_test.CASES["receiver_restart_twice"] = (receiver_restart_twice, [], False)
fault_test.LOW_DELAY_CASES["receiver_restart_twice_lowdelay"] = ("receiver_restart_twice",
                                                                 ["-lowdelay"])

if __name__ == "__main__":
    sys.exit(fault_test.main())
