#!/usr/bin/env bash
# Closed loop through the real programs: two emulated cameras -> brenso_sender (namespace S) ->
# a rate-limited veth link -> brenso_receiver (namespace R) returning feedback. The controller's
# targets must move the cameras: up from the start values while the link is wide, and down
# again after the link narrows. Checked from the cameras' own record of accepted commands.
#
# Usage: sender_control.sh BUILD_DIR   (as root; skips and passes otherwise)
set -euo pipefail
build=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: needs root to create network namespaces"
  exit 0
fi
sender=$build/src/brenso_sender
receiver=$build/src/brenso_receiver
camera=$build/tools/camera_emulator/camera_emulator
for b in "$sender" "$receiver" "$camera"; do
  if [ ! -x "$b" ]; then echo "SKIPPED: $b not built"; exit 0; fi
done

# shellcheck source=scripts/netns.sh
source "$(dirname "$0")/../../scripts/netns.sh"
# shellcheck source=tests/live/e2e_common.sh
source "$(dirname "$0")/e2e_common.sh"
netns_veth_run bct 10.203 2
work=$NETNS_WORK
dev=vethA
# The uplink's rate limiter, wide open for now.
if ! ip netns exec "$NS_S" tc qdisc add dev "$dev" root tbf rate 10gbit burst 1mb latency 100ms; then
  echo "SKIPPED: no token-bucket queueing discipline (tc tbf) on this system"
  exit 0
fi
printf '%s' 'dXNlcjpwdw==' >"$work/auth"

for k in 1 2; do
  ip netns exec "$NS_S" "$camera" --addr "10.203.1.$k" \
    --dest "10.203.0.1:$((CAMERA_BASE_PORT + 2 * (k - 1)))" \
    --ssrc "0x2000000$k" --auth "@$work/auth" --seed "$k" >"$work/camera$k.log" 2>&1 &
  NETNS_PIDS+=($!)
done
ip netns exec "$NS_R" "$receiver" 10.203.0.1 "$FLOW_PORT" >"$work/receiver.log" 2>&1 &
NETNS_PIDS+=($!)
# The sender ends (status 1) when a camera's HTTP does not answer its start values.
for k in 1 2; do live_wait_line "$work/camera$k.log" '^start ' 10 || exit 1; done
ip netns exec "$NS_S" "$sender" "@$work/auth" 2 10.203.0.2 "$FLOW_PORT" \
  10.203.1.1 "$CAMERA_BASE_PORT" 20000001 1.0 10.203.1.2 $((CAMERA_BASE_PORT + 2)) 20000002 0.5 \
  >"$work/sender.log" 2>"$work/sender.err" &
NETNS_PIDS+=($!)
sleep 6
# The link, open so far, narrows to 700 kbit/s for both streams together, with a
# 100 ms queue.
ip netns exec "$NS_S" tc qdisc change dev "$dev" root tbf rate 700kbit burst 16kb latency 100ms
sleep 6

fail=0
for k in 1 2; do
  # The programs still run: both counts come from one copy of the camera's record, whose last
  # bit-rate command may still wait for its quality command.
  log=$work/camera$k.copy
  cp "$work/camera$k.log" "$log"
  # Accepted commands in order, after the two start values.
  mapfile -t rates < <(awk '/^command/ && /status=200/ { for (i = 1; i <= NF; i++) if ($i ~ /^bandwidth_kbps=[0-9]/) { sub("bandwidth_kbps=", "", $i); print $i } }' "$log")
  quality=$(grep -c '^command.*quality=[0-9].*status=200' "$log" || true)
  in_flight=$(grep '^command' "$log" | tail -n 1 | grep -c 'bandwidth_kbps=[0-9]' || true)
  echo "camera $k: bit-rate commands ${rates[*]:-none}; quality commands: $quality"
  if [ "${#rates[@]}" -lt 3 ]; then
    echo "FAIL camera $k: the controller's targets never reached the camera"; fail=1; continue
  fi
  # Every bit-rate command comes with its quality command.
  if [ "$quality" -ne $((${#rates[@]} - in_flight)) ]; then
    echo "FAIL camera $k: $quality quality commands"; fail=1
  fi
  # The steps the controller chose, the two start values left out.
  steps=$(printf '%s\n' "${rates[@]:1}" | sort -un | wc -l)
  last=${rates[-1]}
  peak=$(printf '%s\n' "${rates[@]}" | sort -n | tail -n 1)
  if [ "$peak" -le 1024 ]; then echo "FAIL camera $k: never commanded above the start rate"; fail=1; fi
  if [ "$steps" -lt 2 ]; then echo "FAIL camera $k: the commanded step never changed"; fail=1; fi
  # 700 kbit/s shared 2:1 leaves each camera well below the 768 step.
  if [ "$last" -gt 512 ]; then echo "FAIL camera $k: still at $last kbit/s after the link narrowed"; fail=1; fi
done
if [ $fail -ne 0 ]; then
  echo "--- sender log (tail)"; tail -n 5 "$work/sender.log"; cat "$work/sender.err"
fi
exit $fail
