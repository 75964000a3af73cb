#!/usr/bin/env bash
# The sealed flow's CPU inside the running programs, at six cameras of 8 Mbit/s. The whole-process
# figures of bench/sender_cpu/run.sh (plain against sealed) are the difference of two
# measurements that vary by about a percent of a core from run to run on a shared machine; this
# looks at the sealed run alone: while its `sealed` case runs, perf samples brenso_sender and
# brenso_receiver (cpu-clock) and the samples that fall in the sealing code (libsodium and the
# secure:: functions) give its share of each program's CPU, in percent of one core.
#
# Usage (as root): bench/secure_flow/in_process.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-12}
command -v perf >/dev/null || { echo "needs perf (apt-get install linux-perf)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "${KEEP_PERF:-}" ] && trap 'echo "perf data kept in $work" >&2' EXIT

# Its sealed case runs 3 s of warm-up and then seconds + 2: sampled from its warm-up's end on.
bash "$root/bench/sender_cpu/run.sh" "$build" $((seconds + 2)) >"$work/run.txt" 2>&1 &
run=$!

# The program of the sealed case: a child of run.sh with -keyfile on its command line.
sealed_child() {
  local pid
  for pid in $(pgrep -P "$run" -x "$1" || true); do
    if { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -q -- '-keyfile'; then
      echo "$pid"
      return
    fi
  done
}
sender="" receiver=""
for _ in $(seq 600); do
  sender=$(sealed_child brenso_sender)
  receiver=$(sealed_child brenso_receiver)
  [ -n "$sender" ] && [ -n "$receiver" ] && break
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$sender" ] || [ -z "$receiver" ]; then
  wait "$run" || true
  cat "$work/run.txt" >&2
  echo "in_process: the sealed case did not start" >&2
  exit 1
fi
sleep 3  # the warm-up of run.sh
perf record -q -F 2500 -o "$work/sender.data" -p "$sender" -- sleep "$seconds" 2>/dev/null &
p1=$!
perf record -q -F 2500 -o "$work/receiver.data" -p "$receiver" -- sleep "$seconds" 2>/dev/null &
p2=$!
wait "$p1" "$p2" || true
load=$(cut -d' ' -f1-3 /proc/loadavg)
wait "$run" || true

# program NAME DATA: its CPU (from the samples' total) and the sealing code's part of it
report() {
  perf report -i "$2" --stdio --sort dso,sym 2>/dev/null | awk -v n="$1" -v s="$seconds" '
    /^# Event count/ { total = $NF }
    /^ *[0-9.]+%/ {
      p = $1; sub("%", "", p)
      if ($2 ~ /libsodium/ || $0 ~ /secure::/) crypto += p
    }
    END {
      cpu = total / 1e9 / s * 100
      printf "%-9s CPU %.2f %% of a core, of which sealing code %.1f %% = %.2f %% of a core\n",
        n, cpu, crypto, cpu * crypto / 100
    }'
}
echo "sealed flow inside the programs, six cameras of 8 Mbit/s, $seconds s sampled" \
  "(load average $load; $(nproc) cores)"
report brenso_sender "$work/sender.data"
report receiver "$work/receiver.data"
# run.sh's whole-process figures of the same runs, the receiver's under each case
awk '/^(media|sealed) / { show = 1; print "  run.sh: " $0; next }
  show && /receiver cpu/ { print "  run.sh: " $0 } { show = 0 }' "$work/run.txt"
