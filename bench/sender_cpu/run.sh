#!/usr/bin/env bash
# Whole-process CPU of brenso_sender (user + system seconds per second of run, from the kernel's
# accounting in /proc/PID/stat) in three cases:
#   media: six emulated cameras at 8 Mbit/s each, brenso_receiver returning feedback;
#   sealed: the same with -keyfile on both programs (the sealed flow); the receiver's CPU is
#          given for this case and the media case too;
#   idle:  the same programs, but no camera media reaches the sender (the cost of the polling
#          transmit loop and the 200 ms log alone).
# The cameras are given a credential that differs from the sender's, so they answer the
# sender's commands with 401 and keep their 8 Mbit/s whatever the controller asks for.
#
# Usage (as root): bench/sender_cpu/run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
warmup=3
sender=$build/src/brenso_sender
receiver=$build/src/brenso_receiver
camera=$build/tools/camera_emulator/camera_emulator
sink=$build/tools/stream_sink/stream_sink
for b in "$sender" "$receiver" "$camera" "$sink"; do
  [ -x "$b" ] || { echo "missing $b (build first)" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 2; }

# shellcheck source=scripts/netns.sh
source "$root/scripts/netns.sh"
netns_veth_run bcpu 10.202 6
work=$NETNS_WORK
printf '%s' 'dXNlcjpwdw==' >"$work/sender-auth"
printf '%s' 'b3RoZXI6b3RoZXI=' >"$work/camera-auth"
"$build/src/secure/brenso_keygen" "$work/flow.key" >/dev/null

clk=$(getconf CLK_TCK)
# user and system clock ticks of a process
cpu_ticks() { awk '{print $14, $15}' "/proc/$1/stat"; }

# run_case NAME MEDIA(yes|no) [SEALED(yes|no)]: prints one result line
run_case() {
  local name=$1 media=$2 key=()
  [ "${3:-no}" = yes ] && key=(-keyfile "$work/flow.key")
  ip netns exec "$NS_R" "$sink" --count 6 --quiet --summary-csv "$work/$name-sink.csv" >"$work/$name-sink.log" 2>&1 &
  NETNS_PIDS+=($!)
  ip netns exec "$NS_R" "$receiver" "${key[@]}" 10.202.0.1 "$FLOW_PORT" >"$work/$name-receiver.log" 2>&1 &
  local rp=$!
  NETNS_PIDS+=("$rp")
  local args=() k
  for k in 1 2 3 4 5 6; do
    local port=$((CAMERA_BASE_PORT + 2 * (k - 1)))
    local dest=10.202.0.1:$port
    [ "$media" = yes ] || dest=10.202.0.1:9  # nothing listens there
    ip netns exec "$NS_S" "$camera" --addr "10.202.1.$k" --dest "$dest" --ssrc "0x1000000$k" --rate 8192 \
      --seed "$k" --auth "@$work/camera-auth" >"$work/$name-camera$k.log" 2>&1 &
    NETNS_PIDS+=($!)
    args+=("10.202.1.$k" "$port" "1000000$k" 1.0)
  done
  sleep 0.5
  ip netns exec "$NS_S" "$sender" "${key[@]}" "@$work/sender-auth" 6 10.202.0.2 "$FLOW_PORT" "${args[@]}" \
    >"$work/$name-sender.log" 2>"$work/$name-sender.err" &
  local sp=$!
  NETNS_PIDS+=("$sp")
  sleep "$warmup"
  local t1 u1 s1 t2 u2 s2 ru1 rs1 ru2 rs2
  t1=$(date +%s.%N)
  read -r u1 s1 < <(cpu_ticks "$sp")
  read -r ru1 rs1 < <(cpu_ticks "$rp")
  sleep "$seconds"
  t2=$(date +%s.%N)
  read -r u2 s2 < <(cpu_ticks "$sp")
  read -r ru2 rs2 < <(cpu_ticks "$rp")
  local last
  last=$(tail -n 1 "$work/$name-sender.log")
  for p in "${NETNS_PIDS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  NETNS_PIDS=()
  local delivered="-"
  if [ -s "$work/$name-sink.csv" ]; then
    # total delivered bit rate over all ports, Mbit/s
    delivered=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "bitrate_bps") c = i; next }
      c { s += $c } END { printf "%.1f", s / 1e6 }' "$work/$name-sink.csv")
  fi
  awk -v n="$name" -v u="$((u2 - u1))" -v s="$((s2 - s1))" -v k="$clk" -v a="$t1" -v b="$t2" \
    -v d="$delivered" 'BEGIN { t = b - a
      printf "%-6s cpu=%.3f s/s (user %.3f + system %.3f) over %.2f s, delivered %s Mbit/s\n",
        n, (u + s) / k / t, u / k / t, s / k / t, t, d }'
  awk -v u="$((ru2 - ru1))" -v s="$((rs2 - rs1))" -v k="$clk" -v a="$t1" -v b="$t2" \
    'BEGIN { t = b - a; printf "       receiver cpu=%.3f s/s (user %.3f + system %.3f)\n",
      (u + s) / k / t, u / k / t, s / k / t }'
  echo "       last log line: $last"
}

echo "brenso_sender CPU, $seconds s after $warmup s of warm-up, $(nproc) cores"
run_case media yes
run_case sealed yes yes
run_case idle no
