#!/usr/bin/env bash
# Topology of an end-to-end run, sourced by scripts/e2e.sh and the live tests:
#
#   namespace S (sender side)                         namespace R (receiver side)
#   cameras on lo: 10.99.1.11 .. 10.99.1.16
#   brenso_sender  10.99.0.1 on tunS  <== link_emulator ==>  tunR 10.99.0.2  brenso_receiver
#                                                                           stream sinks on lo
#
# The link emulator runs in the starting namespace and holds one TUN device in each of S and R;
# both devices are point-to-point, so no neighbour entries are needed. Names carry a per-run
# suffix so that runs on the same machine never meet. topo_destroy undoes everything and is safe
# to call more than once; callers install it as a trap.

SENDER_IP=10.99.0.1
RECEIVER_IP=10.99.0.2
CAMERA_NET=10.99.1
TUN_S=tunS
TUN_R=tunR
TOPO_PIDS=()

camera_ip() { echo "$CAMERA_NET.$((10 + $1))"; }

# topo_init [ID]: chooses the namespace names.
topo_init() {
  local id=${1:-$$-$RANDOM}
  NS_S="brenso-s-$id"
  NS_R="brenso-r-$id"
}

nsx_s() { ip netns exec "$NS_S" "$@"; }
nsx_r() { ip netns exec "$NS_R" "$@"; }

# topo_create NCAMERAS: the two namespaces, loopback up, camera addresses.
topo_create() {
  local ncam=$1 ns i
  for ns in "$NS_S" "$NS_R"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    # Keep IPv6 housekeeping (router solicitations, MLD) off the emulated link.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
      net.ipv6.conf.default.disable_ipv6=1 >/dev/null
  done
  for ((i = 1; i <= ncam; i++)); do
    ip -n "$NS_S" addr add "$(camera_ip "$i")/32" dev lo
  done
}

# topo_bg NAME LOGBASE CMD...: starts CMD in the background with stdout in LOGBASE.out and stderr
# in LOGBASE.err, remembers its PID under NAME (as PID_<NAME>) for later stops.
topo_bg() {
  local name=$1 base=$2
  shift 2
  "$@" >"$base.out" 2>"$base.err" &
  local pid=$!
  TOPO_PIDS+=("$pid")
  printf -v "PID_$name" '%s' "$pid"
}

# topo_link_up EMULATOR LOGBASE [ARGS...]: starts the link emulator between S and R and puts
# addresses and routes on its devices once they exist.
topo_link_up() {
  local emu=$1 base=$2
  shift 2
  topo_bg link "$base" "$emu" --ns-a "$NS_S" --ns-b "$NS_R" --dev-a "$TUN_S" --dev-b "$TUN_R" "$@"
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q "link_emulator: ready" "$base.err" 2>/dev/null && break
    if ! kill -0 "$PID_link" 2>/dev/null; then
      echo "link emulator did not start:" >&2
      cat "$base.err" >&2
      return 1
    fi
    sleep 0.05
  done
  grep -q "link_emulator: ready" "$base.err" || { echo "link emulator not ready" >&2; return 1; }
  ip -n "$NS_S" addr add "$SENDER_IP/32" dev "$TUN_S"
  ip -n "$NS_S" route add "$RECEIVER_IP/32" dev "$TUN_S"
  ip -n "$NS_R" addr add "$RECEIVER_IP/32" dev "$TUN_R"
  ip -n "$NS_R" route add "$SENDER_IP/32" dev "$TUN_R"
}

# topo_stop PID [SIGNAL] [TIMEOUT_S]: signals one process and waits for it; returns its status
# (or 124 when it had to be killed).
topo_stop() {
  local pid=$1 sig=${2:-TERM} timeout=${3:-3} i status
  kill -"$sig" "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return $?; }
  for ((i = 0; i < timeout * 20; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 124
  fi
  wait "$pid" 2>/dev/null
  status=$?
  return $status
}

topo_destroy() {
  local pid ns
  for pid in "${TOPO_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${TOPO_PIDS[@]}"; do
    topo_stop "$pid" TERM 2 >/dev/null 2>&1
  done
  TOPO_PIDS=()
  for ns in "${NS_S:-}" "${NS_R:-}"; do
    [ -n "$ns" ] || continue
    ip netns list 2>/dev/null | grep -qw "^$ns" || continue
    # Anything still running inside our own namespaces was started by this run.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
}
