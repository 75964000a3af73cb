#!/usr/bin/env bash
# End to end through the real programs: two emulated cameras -> brenso_sender in one namespace,
# a veth link without limits, brenso_receiver and a stream sink in a second namespace. Checks that
# both streams arrive without loss and that the receiver prints the sender's log lines and, with
# -commandreport, the command line after each of them.
#   receiver_e2e.sh SENDER RECEIVER CAMERA_EMULATOR STREAM_SINK
set -euo pipefail
sender=$1 receiver=$2 camera=$3 sink=$4
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP receiver end-to-end test: needs root to create network namespaces"
  exit 0
fi
# shellcheck source=scripts/netns.sh
source "$(dirname "$0")/../../scripts/netns.sh"
# shellcheck source=tests/live/e2e_common.sh
source "$(dirname "$0")/e2e_common.sh"
netns_veth_run brx_e2e 10.77 0
dir=$NETNS_WORK
ns_s=$NS_S
ns_r=$NS_R
fail() {
  echo "FAIL: $*" >&2
  for f in "$dir"/*.out "$dir"/*.err; do
    [ -s "$f" ] && { echo "--- $(basename "$f") (last lines)"; tail -n 8 "$f"; } >&2
  done
  exit 1
}

port=$FLOW_PORT
seconds=8
# The Basic credential is the Base64 text of user:password; the sender refuses anything else.
printf '%s\n' "$(printf 'user:secret' | base64)" >"$dir/cred"
# Receiver side first, so that nothing the sender sends is lost before it listens.
ip netns exec "$ns_r" "$sink" --count 2 --duration $((seconds + 3)) --quiet \
  --summary-csv "$dir/sink.csv" --csv "$dir/sink_seconds.csv" >"$dir/sink.out" \
  2>"$dir/sink.err" &
sink_pid=$!
ip netns exec "$ns_r" "$receiver" 10.77.0.1 $port >"$dir/receiver.out" 2>"$dir/receiver.err" &
receiver_pid=$!
for i in 1 2; do
  ip netns exec "$ns_s" "$camera" --addr 127.0.0.1$i \
    --dest "127.0.0.1:$((CAMERA_BASE_PORT + 2 * (i - 1)))" --ssrc 1111000$i \
    --auth @"$dir/cred" --duration $((seconds + 2)) --seed $i \
    >"$dir/camera$i.out" 2>"$dir/camera$i.err" &
done
# The sender ends (status 1) when a camera's HTTP does not answer its start values: it starts
# once both cameras say they serve.
for i in 1 2; do live_wait_line "$dir/camera$i.out" '^start ' 10 || fail "camera $i did not start"; done
ip netns exec "$ns_s" "$sender" -commandreport @"$dir/cred" 2 10.77.0.2 $port \
  127.0.0.11 "$CAMERA_BASE_PORT" 11110001 1.0 127.0.0.12 $((CAMERA_BASE_PORT + 2)) 11110002 0.5 \
  >"$dir/sender.out" 2>"$dir/sender.err" &
sender_pid=$!
sleep $seconds
kill -TERM $sender_pid 2>/dev/null || fail "the sender ended early"
status=0
wait $sender_pid || status=$?
[ $status -eq 0 ] || fail "the sender ended with status $status after SIGTERM"
wait $sink_pid || fail "the stream sink failed"
kill -0 $receiver_pid 2>/dev/null || fail "the receiver ended by itself"
kill $receiver_pid
wait $receiver_pid 2>/dev/null || true

[ -s "$dir/sink.csv" ] || fail "no sink summary"
# port,ssrc,packets,bytes,bitrate_bps,frames,lost,...
rows=$(awk -F, 'NR > 1 && $3 > 0' "$dir/sink.csv" | wc -l)
[ "$rows" -eq 2 ] || fail "expected two streams at the sink, got $rows: $(cat "$dir/sink.csv")"
awk -F, 'NR > 1 { printf "port %s ssrc %s: %s packets, %.0f kbit/s, lost %s\n", $1, $2, $3, $5 / 1000, $7 }' \
  "$dir/sink.csv"
# The controller empties its queues on purpose for two round trips one second after it starts
# (so that the base delay is measured afresh), which the sink counts as lost when packets were
# waiting then, as they may on a loaded machine: from 4 s on nothing may be lost, and over the
# whole run no more than 1 %.
awk -F, 'NR > 1 && ($3 < 100 || $8 >= 1) { bad = 1 } END { exit bad }' "$dir/sink.csv" ||
  fail "loss or too few packets on an unconstrained link: $(cat "$dir/sink.csv")"
echo "seconds with loss at the sink: $(awk -F, '$8 > 0 { printf " %s s port %s: %s", $1, $2, $8 }' \
  "$dir/sink_seconds.csv")"
late=$(awk -F, 'NR > 1 && $1 >= 4 { n += $8 } END { print n + 0 }' "$dir/sink_seconds.csv")
[ "$late" -eq 0 ] || fail "$late packets lost after the start-up on an unconstrained link"
# Stream k of the SSRC list goes to port RENDERER_BASE_PORT + 2k.
grep -q "^$RENDERER_BASE_PORT,0x11110001," "$dir/sink.csv" &&
  grep -q "^$((RENDERER_BASE_PORT + 2)),0x11110002," "$dir/sink.csv" ||
  fail "streams on the wrong ports: $(cat "$dir/sink.csv")"

# The sender prints a log line every 200 ms and sends each one in-band: the receiver prints the
# same lines.
lines=$(wc -l <"$dir/receiver.out")
[ "$lines" -ge $((seconds * 5 / 2)) ] || fail "the receiver printed only $lines log lines"
missing=$(grep -vxFf "$dir/sender.out" "$dir/receiver.out" | wc -l || true)
[ "$missing" -eq 0 ] || fail "$missing receiver lines are not lines of the sender"
# Ten lines a second in all, which the receiver's flood limit lets through.
commands=$(grep -c '^commands ' "$dir/receiver.out" || true)
[ "$commands" -ge $(((lines - commands) - 2)) ] ||
  fail "the receiver printed $commands command lines for $((lines - commands)) log lines"
! grep -q "log lines not printed" "$dir/receiver.err" || fail "the receiver left lines out"
echo "receiver printed $lines of the sender's log lines, $commands of them command lines"
echo "PASS receiver end to end"
