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

. "$(dirname "$0")/sender_topology.sh"
topology_up bct 10.203 2
dev=$dev_s
# The uplink: 8 Mbit/s at first, a 100 ms queue.
ip netns exec "$nsS" tc qdisc add dev "$dev" root tbf rate 8mbit burst 16kb latency 100ms
printf '%s' 'dXNlcjpwdw==' >"$work/auth"

for k in 1 2; do
  ip netns exec "$nsS" "$camera" --addr "10.203.1.$k" --dest "10.203.0.1:$((30100 + 2 * (k - 1)))" \
    --ssrc "0x2000000$k" --auth "@$work/auth" --seed "$k" >"$work/camera$k.log" 2>&1 &
  pids+=($!)
done
ip netns exec "$nsR" "$receiver" 10.203.0.1 30000 >"$work/receiver.log" 2>&1 &
pids+=($!)
sleep 0.3
ip netns exec "$nsS" "$sender" "@$work/auth" 2 10.203.0.2 30000 \
  10.203.1.1 30100 20000001 1.0 10.203.1.2 30102 20000002 0.5 >"$work/sender.log" 2>"$work/sender.err" &
pids+=($!)
sleep 6
# The link narrows to 1.5 Mbit/s for both streams together.
ip netns exec "$nsS" tc qdisc change dev "$dev" root tbf rate 1500kbit burst 16kb latency 100ms
sleep 6

fail=0
for k in 1 2; do
  # Accepted commands in order, after the two start values.
  mapfile -t rates < <(awk '/^command/ && /status=200/ { for (i = 1; i <= NF; i++) if ($i ~ /^bandwidth_kbps=[0-9]/) { sub("bandwidth_kbps=", "", $i); print $i } }' "$work/camera$k.log")
  quality=$(grep -c 'quality=[0-9]' "$work/camera$k.log" || true)
  echo "camera $k: bit-rate commands ${rates[*]:-none}; quality commands: $quality"
  if [ "${#rates[@]}" -lt 3 ]; then
    echo "FAIL camera $k: the controller's targets never reached the camera"; fail=1; continue
  fi
  peak=0
  for r in "${rates[@]:1}"; do [ "$r" -gt "$peak" ] && peak=$r; done
  last=${rates[-1]}
  if [ "$peak" -le 1024 ]; then echo "FAIL camera $k: never commanded above the start rate"; fail=1; fi
  if [ "$last" -ge "$peak" ]; then echo "FAIL camera $k: not commanded down after the link narrowed"; fail=1; fi
done
if [ $fail -ne 0 ]; then
  echo "--- sender log (tail)"; tail -n 5 "$work/sender.log"; cat "$work/sender.err"
fi
exit $fail
