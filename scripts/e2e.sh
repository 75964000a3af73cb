#!/usr/bin/env bash
# The whole chain on one machine, as root:
#   emulated cameras -> brenso_sender -> emulated LTE uplink -> brenso_receiver -> stream sinks
# The sender side and the receiver side live in two network namespaces of their own; the link
# emulator joins them. Prints progress while it runs, a summary table at the end, and leaves
# every log, CSV file and a plot in a run folder.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'USAGE'
Usage: sudo bash scripts/e2e.sh [options] [-- sender options]
  --cameras N          number of emulated cameras, 1 to 6 (default 2)
  --prio LIST          comma-separated priorities (default 1.0,0.5,0.5,...)
  --duration S         seconds of media (default 60)
  --lte-seed N         seed of the built-in LTE-like capacity pattern (default 15, whose first
                       minute spans the whole range; print one with
                       link_emulator --lte-pattern N --print-pattern 60)
  --rate R             constant uplink capacity instead, e.g. 3M, 800k or inf
  --trace FILE         uplink capacity from a trace file (one line per 1500-byte opportunity)
  --schedule FILE      timed link changes, "SECONDS up|down|both KEY=VALUE ..." per line
  --delay MS           one-way propagation delay, each way (default 40)
  --jitter MS          extra random delay without reordering (default 0)
  --queue Q            uplink drop-tail limit, e.g. 300ms or 150kB (default 300ms)
  --loss P             random uplink loss, e.g. 0.01 or 1% (default 0)
  --ecn N              the sender marks ECT with -ect N (1 or 2); the link marks CE
  --ce-threshold T     queueing delay above which the link marks CE (default 20ms)
  --link ARGS          further link emulator arguments (repeatable)
  --seed N             seed of the link's loss and jitter (default 1)
  --out DIR            run folder (default runs/<timestamp>)
  --real-video         real H.264 cameras (x264) and decoding sinks with snapshots; installs
                       the GStreamer packages when building
  --no-sink            start no sink: the forwarding ports 30130, 30132, ... of the receiver's
                       namespace stay free for a player (see the README, "Real video")
  --no-build           use the existing build
  --quiet              no progress lines
  -- ...               everything after -- goes to brenso_sender as options (e.g. -maxrate 4000)
Environment: BUILD_DIR (default build), PROGRAM_BUILD_DIR (where brenso_sender and
brenso_receiver are taken from; default BUILD_DIR).
While it runs, the link takes changes on the FIFO RUN/link.ctl, e.g.
  echo "up rate=1M" > RUN/link.ctl
USAGE
}

ncam=2
prio=""
duration=60
lte_seed=15
rate=""
trace=""
schedule=""
delay=40
jitter=0
queue=300ms
loss=""
ecn=0
ce_threshold=20ms
link_extra=()
seed=1
out=""
build=1
quiet=0
real_video=0
no_sink=0
sender_opts=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cameras) ncam=$2; shift 2 ;;
    --prio) prio=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --lte-seed) lte_seed=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --trace) trace=$2; shift 2 ;;
    --schedule) schedule=$2; shift 2 ;;
    --delay) delay=$2; shift 2 ;;
    --jitter) jitter=$2; shift 2 ;;
    --queue) queue=$2; shift 2 ;;
    --loss) loss=$2; shift 2 ;;
    --ecn) ecn=$2; shift 2 ;;
    --ce-threshold) ce_threshold=$2; shift 2 ;;
    --link) link_extra+=($2); shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --no-sink) no_sink=1; shift ;;
    --quiet) quiet=1; shift ;;
    --real-video) real_video=1; shift ;;
    --) shift; sender_opts=("$@"); break ;;
    -h|--help) usage; exit 0 ;;
    *) echo "e2e: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

fail() { echo "e2e: $*" >&2; exit 2; }
[[ $ncam =~ ^[1-6]$ ]] || fail "--cameras must be 1 to 6"
[[ $duration =~ ^[0-9]+([.][0-9]+)?$ ]] || fail "--duration must be seconds"
[[ $ecn =~ ^[012]$ ]] || fail "--ecn must be 0, 1 or 2"
[ -z "$trace" ] || [ -r "$trace" ] || fail "cannot read trace $trace"
[ -z "$schedule" ] || [ -r "$schedule" ] || fail "cannot read schedule $schedule"
[ -z "$rate" ] || [ -z "$trace" ] || fail "--rate and --trace exclude each other"
[ "$(id -u)" -eq 0 ] || fail "needs root for network namespaces and TUN devices (sudo bash $0)"
IFS=, read -r -a prios <<<"$prio"
for ((i = ${#prios[@]}; i < ncam; i++)); do
  if [ "$i" -eq 0 ]; then prios[i]=1.0; else prios[i]=0.5; fi
done

export BUILD_DIR=${BUILD_DIR:-$root/build}
pbuild=${PROGRAM_BUILD_DIR:-$BUILD_DIR}
video_packages=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav)
if [ "$build" -eq 1 ]; then
  extra=()
  [ "$real_video" -eq 1 ] && extra=("${video_packages[@]}")
  "$root/scripts/install-deps.sh" "${extra[@]}" || fail "installing packages failed"
  "$root/scripts/build.sh" >/dev/null || fail "the build failed (run scripts/build.sh to see why)"
fi
sender=$pbuild/src/brenso_sender
receiver=$pbuild/src/brenso_receiver
camera=$BUILD_DIR/tools/camera_emulator/camera_emulator
sink=$BUILD_DIR/tools/stream_sink/stream_sink
emulator=$BUILD_DIR/tools/link_emulator/link_emulator
camera_mode=()
if [ "$real_video" -eq 1 ]; then
  sink=$BUILD_DIR/tools/video_sink/video_sink
  [ -x "$sink" ] || fail "no video_sink in $BUILD_DIR: --real-video needs the GStreamer packages (${video_packages[*]}) before the build"
  camera_mode=(--real-video)
fi
for b in "$sender" "$receiver" "$camera" "$sink" "$emulator"; do
  [ -x "$b" ] || fail "missing $b (build first)"
done

out=${out:-$root/runs/$(date -u +%Y%m%d-%H%M%S)-$$}
mkdir -p "$out" || fail "cannot create $out"
out=$(cd "$out" && pwd)

# shellcheck source=scripts/topology.sh
source "$root/scripts/topology.sh"
topo_init
cleanup() {
  trap - EXIT INT TERM
  topo_destroy
  rm -f "$out/link.ctl" "$out/auth"
}
trap cleanup EXIT
trap 'echo "e2e: interrupted, cleaning up" >&2; exit 130' INT TERM

port=30000
cam_port() { echo $((30200 + 2 * ($1 - 1))); }
ssrc_of() { printf '%08x' $((0x5eed0000 + $1)); }

# The camera credential stays out of every process list: both sides read it from a file.
umask 077
printf '%s' "$(printf 'e2e:%s' "$RANDOM$RANDOM" | base64)" >"$out/auth"
umask 022

# Uplink: capacity, queue, delay; downlink (feedback): same delay, no bottleneck.
up="queue=$queue delay=${delay}ms jitter=${jitter}ms"
[ -n "$loss" ] && up+=" loss=$loss"
[ "$ecn" -ne 0 ] && up+=" ce=$ce_threshold"
link_args=(--up "$up" --down "rate=inf queue=1MB delay=${delay}ms jitter=${jitter}ms" --seed "$seed")
if [ -n "$trace" ]; then
  link_args+=(--up "trace=$trace")
  capacity_text="trace $trace"
elif [ -n "$rate" ]; then
  link_args+=(--up "rate=$rate")
  capacity_text="constant $rate"
else
  link_args+=(--lte-pattern "$lte_seed")
  capacity_text="LTE-like pattern, seed $lte_seed"
fi
[ -n "$schedule" ] && link_args+=(--schedule "$schedule")
mkfifo "$out/link.ctl"
link_args+=(--control "$out/link.ctl" --log "$out/link_packets.csv"
  --interval-log "$out/link_intervals.csv" --summary "$out/link_summary.txt" "${link_extra[@]}")

{
  echo "cameras=$ncam"
  echo "priorities=${prios[*]:0:$ncam}"
  echo "duration_s=$duration"
  echo "capacity=$capacity_text"
  echo "delay_ms=$delay"
  echo "jitter_ms=$jitter"
  echo "queue=$queue"
  echo "loss=${loss:-0}"
  echo "link_seed=$seed"
  echo "ecn=$ecn"
  echo "ce_threshold=$([ "$ecn" -ne 0 ] && echo "$ce_threshold" || echo off)"
  echo "schedule=${schedule:-none}"
  echo "sender_options=${sender_opts[*]}"
  echo "namespaces=$NS_S $NS_R"
  echo "real_video=$real_video"
} >"$out/run.txt"

echo "e2e: run folder $out" >&2
echo "e2e: $ncam camera(s), ${duration} s, uplink: $capacity_text, ${delay} ms one way, queue $queue" >&2
topo_create "$ncam" || fail "cannot create the namespaces"
topo_link_up "$emulator" "$out/link" "${link_args[@]}" || fail "cannot start the link"

topo_bg receiver "$out/receiver" ip netns exec "$NS_R" "$receiver" "$SENDER_IP" "$port"
echo "sink_start_unix_s=$(date +%s.%N)" >>"$out/run.txt"
sink_args=(--base-port 30130 --count "$ncam" --csv "$out/sink.csv" --summary-csv "$out/sink_summary.csv")
if [ "$real_video" -eq 1 ]; then
  # Decoded pictures at the end and every 10 s; SDP files so that a player can join a stream.
  sink_args+=(--snapshot-dir "$out/snapshots" --snapshot-every 10)
  mkdir -p "$out/snapshots" "$out/sdp"
  ssrcs=()
  for ((i = 1; i <= ncam; i++)); do ssrcs+=("$(ssrc_of "$i")"); done
  "$BUILD_DIR/tools/sdp_writer/sdp_writer" --ssrcs "$(IFS=,; echo "${ssrcs[*]}")" --dir "$out/sdp" \
    >/dev/null || fail "cannot write the SDP files"
fi
[ "$no_sink" -eq 1 ] || topo_bg sink "$out/sink" ip netns exec "$NS_R" "$sink" "${sink_args[@]}"
for ((i = 1; i <= ncam; i++)); do
  topo_bg "camera$i" "$out/camera$i" ip netns exec "$NS_S" "$camera" --addr "$(camera_ip "$i")" \
    --dest "$SENDER_IP:$(cam_port "$i")" --ssrc "$(ssrc_of "$i")" --auth "@$out/auth" \
    --seed "$i" "${camera_mode[@]}"
done
for ((i = 1; i <= ncam; i++)); do
  for ((w = 0; w < 100; w++)); do
    grep -q '^start ' "$out/camera$i.out" 2>/dev/null && break
    sleep 0.05
  done
  grep -q '^start ' "$out/camera$i.out" || fail "camera $i did not start: $(cat "$out/camera$i.err")"
done

sender_args=("${sender_opts[@]}")
[ "$ecn" -ne 0 ] && sender_args+=(-ect "$ecn")
sender_args+=("@$out/auth" "$ncam" "$RECEIVER_IP" "$port")
for ((i = 1; i <= ncam; i++)); do
  sender_args+=("$(camera_ip "$i")" "$(cam_port "$i")" "$(ssrc_of "$i")" "${prios[i - 1]}")
done
echo "brenso_sender ${sender_args[*]}" >"$out/sender.cmd"
start_s=$(date +%s.%N)
topo_bg sender "$out/sender" ip netns exec "$NS_S" "$sender" "${sender_args[@]}"

# Progress once a second: elapsed time, the sender's latest log line, per stream what the sink saw.
progress() {
  local el=$1 line s
  line=$(tail -n 1 "$out/sender.out" 2>/dev/null | cut -c1-110)
  printf '%5.0fs | %s\n' "$el" "$line" >&2
  # The sink's live line has one "| PORT ..." group per stream.
  tail -n 1 "$out/sink.out" 2>/dev/null | grep '^t=' | tr '|' '\n' | tail -n +2 |
    sed 's/^ */       stream port /' | cut -c1-110 >&2
}
sender_died=0
while :; do
  now=$(date +%s.%N)
  el=$(awk -v a="$now" -v b="$start_s" 'BEGIN { print a - b }')
  awk -v e="$el" -v d="$duration" 'BEGIN { exit !(e >= d) }' && break
  if ! kill -0 "$PID_sender" 2>/dev/null; then
    sender_died=1
    break
  fi
  [ "$quiet" -eq 1 ] || progress "$el"
  sleep 1
done

# A user stops the sender with SIGTERM; it must end by itself with status 0.
stop_begin=$(date +%s.%N)
if [ "$sender_died" -eq 1 ]; then
  wait "$PID_sender"
  sender_status=$?
  echo "e2e: brenso_sender ended early with status $sender_status:" >&2
  tail -n 5 "$out/sender.err" >&2
else
  topo_stop "$PID_sender" TERM 5
  sender_status=$?
fi
stop_s=$(awk -v a="$(date +%s.%N)" -v b="$stop_begin" 'BEGIN { printf "%.3f", a - b }')
{
  echo "sender_status=$sender_status"
  echo "sender_stop_s=$stop_s"
  echo "sender_ended_early=$sender_died"
  echo "start_unix_s=$start_s"
} >>"$out/run.txt"
sleep 0.5
for ((i = 1; i <= ncam; i++)); do v=PID_camera$i; topo_stop "${!v}" TERM 3; done
sleep 0.3
[ "$no_sink" -eq 1 ] || topo_stop "$PID_sink" TERM 3
topo_stop "$PID_receiver" TERM 2
topo_stop "$PID_link" TERM 3
cleanup

# The Debian interpreter, which the python3-matplotlib package serves.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" "$root/scripts/e2e_report.py" "$out"
report_status=$?
if [ "$sender_status" -ne 0 ]; then
  echo "e2e: brenso_sender exited with status $sender_status" >&2
  exit 1
fi
exit $report_status
