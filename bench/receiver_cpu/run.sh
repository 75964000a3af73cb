#!/usr/bin/env bash
# Measures brenso_receiver's CPU use at 48 Mbit/s of media over six streams and the packet rate at
# which it starts to fall behind. Needs root (it runs in a network namespace of its own).
#   bench/receiver_cpu/run.sh [BUILD_DIR] [--sealed] [receiver_load options...]
# --sealed: the same with the sealed flow (a new key file, -keyfile on the receiver).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
sealed=0
if [ "${1:-}" = --sealed ]; then
  sealed=1
  shift
fi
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
key=()
if [ $sealed -eq 1 ]; then
  netns_workdir
  "$build/src/secure/brenso_keygen" "$NETNS_WORK/flow.key" >/dev/null
  key=(--keyfile "$NETNS_WORK/flow.key")
fi
ip netns exec "$ns" "$build/bench/receiver_cpu/receiver_load" "$build/src/brenso_receiver" "$@" \
  "${key[@]}"
