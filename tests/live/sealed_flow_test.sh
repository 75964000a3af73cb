#!/usr/bin/env bash
# The sealed flow under attack, through the real programs: two emulated cameras -> brenso_sender
# in one namespace, a veth link, brenso_receiver and a stream sink in a second one. Run twice, with
# the same attack: without -keyfile (its effect is only printed) and with it (where it must change
# nothing). The attacker sends with the other side's address: forged feedback reports of the real
# SSRCs and random datagrams to the sender, forged media, log lines, SSRC lists and random
# datagrams to the receiver (flow_attack.py). Before the attack a capture of the link (tshark)
# must find RTP in the plain run and none in the sealed one, while the sink receives both streams.
#   sealed_flow_test.sh SENDER RECEIVER CAMERA_EMULATOR STREAM_SINK KEYGEN
set -euo pipefail
sender=$1 receiver=$2 camera=$3 sink=$4 keygen=$5
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP sealed flow live test: needs root to create network namespaces"
  exit 0
fi
# shellcheck source=scripts/netns.sh
source "$here/../../scripts/netns.sh"
# shellcheck source=tests/live/e2e_common.sh
source "$here/e2e_common.sh"
netns_veth_run bsf 10.78 0
dir=$NETNS_WORK
port=$FLOW_PORT
warm=7 attack=5 after=3
seconds=$((warm + attack + after))
# The Basic credential is the Base64 text of user:password; the sender refuses anything else.
printf '%s\n' "$(printf 'user:secret' | base64)" >"$dir/cred"
"$keygen" "$dir/flow.key" >/dev/null
have_tshark=1
command -v tshark >/dev/null || {
  have_tshark=0
  echo "SKIP capture check: tshark is not installed (scripts/packages, group capture)"
}

fail() {
  echo "FAIL: $*" >&2
  for f in "$dir"/*.out "$dir"/*.err; do
    [ -s "$f" ] && { echo "--- $(basename "$f") (last lines)"; tail -n 6 "$f"; } >&2
  done
  exit 1
}

now() { date +%s.%N; }

# run MODE: one run of the chain with the attack in its middle; figures and checks follow.
run() {
  local mode=$1 key=() p
  [ "$mode" = sealed ] && key=(-keyfile "$dir/flow.key")
  local m=$dir/$mode
  local t_sink t_sender t_attack
  t_sink=$(now)
  # The cameras run until they are stopped: a sender whose camera is gone ends (status 1), and
  # the steps below may take longer than their sleeps on a loaded machine.
  netns_bg sink "$m.sink" ip netns exec "$NS_R" "$sink" --count 2 --duration $((seconds + 30)) \
    --quiet --csv "$m.sink.csv"
  netns_bg receiver "$m.receiver" ip netns exec "$NS_R" "$receiver" "${key[@]}" 10.78.0.1 $port
  for i in 1 2; do
    netns_bg "camera$i" "$m.camera$i" ip netns exec "$NS_S" "$camera" --addr 127.0.0.1$i \
      --dest "127.0.0.1:$((CAMERA_BASE_PORT + 2 * (i - 1)))" --ssrc 1111000$i \
      --auth @"$dir/cred" --seed $i
  done
  # The sender ends (status 1) when a camera's HTTP does not answer its start values.
  for i in 1 2; do
    live_wait_line "$m.camera$i.out" '^start ' 10 || fail "$mode: camera $i did not start"
  done
  t_sender=$(now)
  netns_bg sender "$m.sender" ip netns exec "$NS_S" "$sender" "${key[@]}" @"$dir/cred" 2 \
    10.78.0.2 $port 127.0.0.11 "$CAMERA_BASE_PORT" 11110001 1.0 \
    127.0.0.12 $((CAMERA_BASE_PORT + 2)) 11110002 0.5
  sleep $((warm - 3))
  if [ $have_tshark -eq 1 ]; then
    ip netns exec "$NS_S" tshark -q -i vethA -f "udp port $port" -a duration:2 -w "$m.pcap" \
      >"$m.tshark.out" 2>"$m.tshark.err" || fail "tshark could not capture: $(cat "$m.tshark.err")"
  else
    sleep 2
  fi
  sleep 1
  t_attack=$(now)
  ip netns exec "$NS_R" python3 "$here/flow_attack.py" to-sender --src 10.78.0.2 \
    --dst "10.78.0.1:$port" --duration $attack >"$m.attack_r.out" 2>&1 &
  local a1=$!
  ip netns exec "$NS_S" python3 "$here/flow_attack.py" to-receiver --src 10.78.0.1 \
    --dst "10.78.0.2:$port" --duration $attack --sniff-base "$CAMERA_BASE_PORT" \
    >"$m.attack_s.out" 2>&1 &
  local a2=$!
  wait $a1 || fail "the attacker in the receiver's namespace failed: $(cat "$m.attack_r.out")"
  wait $a2 || fail "the attacker in the sender's namespace failed: $(cat "$m.attack_s.out")"
  sleep $after
  local st=0
  kill -0 "$PID_sender" 2>/dev/null || { wait "$PID_sender" || st=$?; fail "$mode: the sender ended early (status $st)"; }
  kill -0 "$PID_receiver" 2>/dev/null || { wait "$PID_receiver" || st=$?; fail "$mode: the receiver ended early (status $st)"; }
  netns_stop "$PID_sender" TERM 3 || fail "$mode: the sender did not stop cleanly"
  netns_stop "$PID_receiver" TERM 3 || true
  for p in "$PID_sink" "$PID_camera1" "$PID_camera2"; do netns_stop "$p" TERM 3 || true; done
  echo "== $mode run =="
  cat "$m.attack_r.out" "$m.attack_s.out"
  # Datagrams the kernel dropped because a socket's receive buffer was full, in each namespace.
  for p in "$NS_S" "$NS_R"; do
    echo "receive-buffer drops in $p: $(ip netns exec "$p" nstat -asz UdpRcvbufErrors |
      awk '$1 == "UdpRcvbufErrors" { print $2 }')"
  done
  python3 "$here/sealed_flow_check.py" "$mode" "$m" "$t_sender" "$t_sink" "$t_attack" \
    $attack $after || fail "$mode run: the attack had an effect"
}

run plain
run sealed
# SEALED_FLOW_KEEP=DIR keeps the logs, captures and sink rows of both runs there.
if [ -n "${SEALED_FLOW_KEEP:-}" ]; then mkdir -p "$SEALED_FLOW_KEEP" && cp "$dir"/* "$SEALED_FLOW_KEEP"/; fi
echo "PASS sealed flow live test"
