#!/usr/bin/env bash
# Measures brenso_receiver's CPU use at 48 Mbit/s of media over six streams and the packet rate at
# which it starts to fall behind. Needs root (it runs in a network namespace of its own).
#   bench/receiver_cpu/run.sh [BUILD_DIR] [receiver_load options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
if [ "$(id -u)" -ne 0 ]; then
  echo "receiver_cpu: needs root to create a network namespace" >&2
  exit 1
fi
for f in "$build/src/brenso_receiver" "$build/bench/receiver_cpu/receiver_load"; do
  [ -x "$f" ] || { echo "receiver_cpu: $f missing; build first (scripts/build.sh)" >&2; exit 1; }
done
# shellcheck source=scripts/netns.sh
source "$root/scripts/netns.sh"
ns=$(netns_name brx_bench)
netns_private "$ns"
ip netns exec "$ns" "$build/bench/receiver_cpu/receiver_load" "$build/src/brenso_receiver" "$@"
