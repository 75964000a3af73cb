#!/usr/bin/env bash
# The deployment as DEPLOY.md describes it, in two network namespaces of this run: brenso_camera
# (test pattern, its own loopback address, HTTP on port 80, the shared credential) ->
# brenso_sender -> veth -> brenso_receiver -> ffmpeg decoding the forwarded stream from the SDP
# the camera wrote, and brenso_monitor reading the receiver's output. Checks that the sender's
# commands reach the camera and are accepted, that the forwarded stream decodes, and that the
# monitor sees the log lines and the camera's steps.
# Usage: deploy_chain_test.sh BRENSO_CAMERA BRENSO_SENDER BRENSO_RECEIVER MONITOR_PY
# (as root; skips and passes otherwise)
set -uo pipefail
camera=$1
sender=$2
receiver=$3
monitor_py=$4
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: needs root to create network namespaces"
  exit 0
fi
for b in "$camera" "$sender" "$receiver"; do
  [ -x "$b" ] || { echo "SKIPPED: $b not built"; exit 0; }
done
command -v ffmpeg >/dev/null || { echo "SKIPPED: ffmpeg not installed"; exit 0; }

tag=bcd$$
nsT=${tag}tx
nsR=${tag}rx
work=$(mktemp -d "/tmp/brenso_deploy_chain_$$.XXXXXX")
pids=()
cleanup() {
  local p ns
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  # What still runs in this run's namespaces (the pipeline's members) goes with them.
  for ns in "$nsT" "$nsR"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$nsT" && ip netns add "$nsR" || { echo "FAIL: no namespaces"; exit 1; }
ip link add "${tag}a" netns "$nsT" type veth peer name "${tag}b" netns "$nsR"
ip -n "$nsT" addr add 10.77.0.1/24 dev "${tag}a"
ip -n "$nsR" addr add 10.77.0.2/24 dev "${tag}b"
for ns in "$nsT" "$nsR"; do
  ip -n "$ns" link set lo up
done
ip -n "$nsT" link set "${tag}a" up
ip -n "$nsR" link set "${tag}b" up

printf '%s' 'operator:site-secret' | base64 >"$work/site.auth"
chmod 600 "$work/site.auth"
ssrc=1a2b3c4d

ip netns exec "$nsT" "$camera" --source test --size 640x360 --addr 127.0.0.2 --http-port 80 \
  --dest 127.0.0.1:30100 --auth "@$work/site.auth" --ssrc "$ssrc" --sdp "$work/stream0.sdp" \
  --sdp-dest 127.0.0.1:30130 >"$work/camera.out" 2>"$work/camera.err" &
pids+=($!)
ip netns exec "$nsR" bash -c "'$receiver' 10.77.0.1 30000 2>&1 | /usr/bin/python3 '$monitor_py' \
  --listen 127.0.0.1:8080" >"$work/monitor.out" 2>"$work/monitor.err" &
pids+=($!)
for _ in $(seq 50); do
  grep -q '^parameter_sets' "$work/camera.out" 2>/dev/null && break
  sleep 0.1
done
grep -q "^start .* ssrc=0x$ssrc" "$work/camera.out" || { echo "FAIL: camera did not start"; cat "$work/camera.err"; exit 1; }
# The player joins before the sender starts; it stops by itself after 8 s of stream.
# A socket buffer for the key frames at the top rate, one decoding thread (no frames held back
# when it stops) and no frame-rate conversion: every picture it decodes is counted once, and
# every complaint is kept.
ip netns exec "$nsR" timeout 30 ffmpeg -nostdin -hide_banner -loglevel warning \
  -protocol_whitelist file,udp,rtp -buffer_size 4194304 -threads 1 -i "$work/stream0.sdp" -t 8 \
  -fps_mode passthrough -f framecrc "$work/frames.crc" 2>"$work/ffmpeg.err" &
ffmpeg_pid=$!
pids+=($ffmpeg_pid)
sleep 0.5
ip netns exec "$nsT" "$sender" -commandreport "@$work/site.auth" 1 10.77.0.2 30000 127.0.0.2 30100 "$ssrc" 1.0 \
  >"$work/sender.out" 2>"$work/sender.err" &
pids+=($!)
sleep 11

state=$(ip netns exec "$nsR" /usr/bin/python3 -c 'import urllib.request
print(urllib.request.urlopen("http://127.0.0.1:8080/api/state?since=1000000", timeout=5).read().decode())')
metrics=$(ip netns exec "$nsR" /usr/bin/python3 -c 'import urllib.request
print(urllib.request.urlopen("http://127.0.0.1:8080/metrics", timeout=5).read().decode())')
wait "$ffmpeg_pid" 2>/dev/null

fail=0
accepted=$(grep -c '^command .*from=127\.0\.0\.[0-9]* .*status=200' "$work/camera.out")
refused=$(grep -c '^command .*status=[^2]' "$work/camera.out")
steps=$(grep -o '^command .*bandwidth_kbps=[0-9][0-9]*' "$work/camera.out" | sed 's/.*=//' | tr '\n' ' ')
frames=$(grep -vc '^#' "$work/frames.crc" 2>/dev/null || echo 0)
# The pictures from the first decodable one (the first key frame the player sees) to the last,
# by timestamp in frames: each must come out once, in order. Pictures before that key frame
# are left out without a complaint, since the player knows the parameter sets from the SDP.
read -r span backwards < <(awk -F', *' '!/^#/ && NF >= 6 {
    if (n++ == 0) first = $2; else if ($2 <= last) back++; last = $2 }
  END { print (n ? last - first + 1 : 0), back + 0 }' "$work/frames.crc" 2>/dev/null || echo 0 0)
decode_errors=$(awk '{ n += match($0, /Last message repeated [0-9]+ times/) ? $4 : 1 }
  END { print n + 0 }' "$work/ffmpeg.err")
lines=$(/usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1])["lines"])' "$state")
commands=$(/usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1])["counts"].get("command", 0))' "$state")
sent=$(grep '^brenso_camera_sent_bits_per_second{camera="1"}' <<<"$metrics" | awk '{print $2}')
echo "camera: $accepted commands accepted ($refused refused), bit rates: $steps"
echo "ffmpeg: $frames frames decoded from the forwarded stream, of $span from its first key" \
  "frame, $decode_errors error lines"
echo "monitor: $lines log lines, $commands camera commands, camera 1 sent ${sent:-?} bit/s"
# The sender's start values (1024 kbit/s, quality 9) and at least one step after them.
[ "$accepted" -ge 3 ] || { echo "FAIL: the sender's commands did not reach the camera"; fail=1; }
[ "$refused" = 0 ] || { echo "FAIL: the camera refused commands (credential?)"; fail=1; }
# 8 s of 30 pictures, the first key frame within the camera's interval of 60 pictures.
[ "$span" -ge 180 ] || { echo "FAIL: ffmpeg's pictures span $span frames of 240"; fail=1; }
awk -v f="$frames" -v s="$span" 'BEGIN { exit !(f >= 0.99 * s && f <= 1.01 * s) }' || {
  echo "FAIL: ffmpeg decoded $frames frames of the $span it was sent"
  fail=1
}
[ "$backwards" = 0 ] || { echo "FAIL: $backwards decoded frames repeat or go back"; fail=1; }
[ "$decode_errors" = 0 ] || { echo "FAIL: ffmpeg reported:"; head -5 "$work/ffmpeg.err"; fail=1; }
[ "$lines" -ge 40 ] || { echo "FAIL: the monitor read $lines log lines"; fail=1; }
[ "$commands" -ge 1 ] || { echo "FAIL: the monitor saw no camera step"; fail=1; }
awk -v s="${sent:-0}" 'BEGIN { exit !(s > 100000) }' || { echo "FAIL: no sent rate in /metrics"; fail=1; }
if grep -q "$(cat "$work/site.auth")" "$work"/*.out "$work"/*.err; then
  echo "FAIL: the credential was printed"
  fail=1
fi
if [ "$fail" != 0 ]; then
  for f in camera.err sender.err monitor.err; do echo "--- $f"; tail -5 "$work/$f"; done
fi
exit "$fail"
