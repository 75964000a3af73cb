#!/usr/bin/env bash
# Throw-away network namespaces of one run, for the end-to-end run, the live tests and the
# benchmarks. Sourced by shell scripts; scripts/e2e.py runs its functions as commands instead:
#   bash scripts/netns.sh FUNCTION ARGS...
#
# Names carry the run's PID and a random number, so that runs on the same machine never meet.
# Every namespace made with netns_add and every program started with netns_bg is remembered;
# netns_cleanup stops and removes them all, is safe to call more than once, and netns_trap makes it
# run on exit, also after a failure, Ctrl-C or SIGTERM.
#
# The two topologies in use:
#   veth:  netns_add S R; netns_veth S ADDR_S/24 R ADDR_R/24    (a plain wire, shaped with tc)
#   TUN:   the link emulator holds one point-to-point TUN device in each namespace; once it is
#          ready, netns_tun_routes puts the addresses and routes on them (netns_emulated_link)

# Addresses and ports shared with scripts/e2e.py (FLOW_PORT, SENDER_IP, ...).
# shellcheck source=scripts/net.env
source "$(dirname "${BASH_SOURCE[0]}")/net.env"

NETNS_LIST=()
NETNS_PIDS=()

# netns_name TAG: prints a namespace name unique to this run (TAG-PID-RANDOM).
netns_name() { echo "$1-$$-$RANDOM"; }

# netns_add NS...: creates each namespace with its loopback up and IPv6 off (no router
# solicitations or MLD reports on the links under test), and remembers it for netns_cleanup.
netns_add() {
  local ns
  for ns in "$@"; do
    ip netns add "$ns" || return 1
    NETNS_LIST+=("$ns")
    ip -n "$ns" link set lo up || return 1
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
      net.ipv6.conf.default.disable_ipv6=1 >/dev/null || return 1
  done
}

# netns_remove NS...: stops whatever still runs inside each namespace (only this run's own
# processes live there) and deletes it; safe for a namespace that does not exist.
netns_remove() {
  local ns pid
  for ns in "$@"; do
    ip netns list 2>/dev/null | grep -qw "^$ns" || continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  return 0
}

# netns_private NS: one namespace, removed again when the script ends however it ends.
netns_private() {
  netns_trap
  netns_add "$1"
}

# netns_lo_addrs NS ADDR...: extra /32 addresses on the loopback of NS (the cameras' addresses).
netns_lo_addrs() {
  local ns=$1 a
  shift
  for a in "$@"; do ip -n "$ns" addr add "$a/32" dev lo || return 1; done
}

# netns_veth NS_A ADDR_A/PREFIX NS_B ADDR_B/PREFIX: a veth pair between two namespaces, up, with
# one address on each end; the ends are called vethA in NS_A and vethB in NS_B.
netns_veth() {
  ip link add vethA netns "$1" type veth peer name vethB netns "$3" &&
    ip -n "$1" addr add "$2" dev vethA && ip -n "$3" addr add "$4" dev vethB &&
    ip -n "$1" link set vethA up && ip -n "$3" link set vethB up
}

# netns_veth_run TAG NET NCAMERAS: the usual veth set-up of a script: cleanup on exit (netns_trap),
# a temporary folder in NETNS_WORK, namespaces NS_S (sender side) and NS_R (receiver side) named
# after TAG, NET.0.1/24 on S's end (vethA) and NET.0.2/24 on R's, the cameras' addresses
# NET.1.1 .. NET.1.NCAMERAS on S's loopback.
netns_veth_run() {
  local tag=$1 net=$2 n=$3 k
  netns_trap
  netns_workdir
  NS_S=$(netns_name "$tag-s")
  NS_R=$(netns_name "$tag-r")
  netns_add "$NS_S" "$NS_R" && netns_veth "$NS_S" "$net.0.1/24" "$NS_R" "$net.0.2/24" || return 1
  for ((k = 1; k <= n; k++)); do netns_lo_addrs "$NS_S" "$net.1.$k" || return 1; done
}

# netns_tun_routes NS_A DEV_A IP_A NS_B DEV_B IP_B: addresses and host routes on two
# point-to-point devices that reach each other (no neighbour entries are needed).
netns_tun_routes() {
  ip -n "$1" addr add "$3/32" dev "$2" && ip -n "$1" route add "$6/32" dev "$2" &&
    ip -n "$4" addr add "$6/32" dev "$5" && ip -n "$4" route add "$3/32" dev "$5"
}

# netns_bg NAME LOGBASE CMD...: starts CMD in the background with stdout in LOGBASE.out and
# stderr in LOGBASE.err, remembers its PID under NAME (as PID_<NAME>) for later stops.
netns_bg() {
  local name=$1 base=$2
  shift 2
  "$@" >"$base.out" 2>"$base.err" &
  local pid=$!
  NETNS_PIDS+=("$pid")
  printf -v "PID_$name" '%s' "$pid"
}

# netns_stop PID [SIGNAL] [TIMEOUT_S]: signals one process and waits for it; returns its status
# (or 124 when it had to be killed).
netns_stop() {
  local pid=$1 sig=${2:-TERM} timeout=${3:-3} i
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
}

# netns_emulated_link EMULATOR LOGBASE NS_S NS_R [ARGS...]: starts the link emulator (in the
# starting namespace) between NS_S and NS_R, then puts SENDER_IP and RECEIVER_IP on its devices.
netns_emulated_link() {
  local emu=$1 base=$2 ns_s=$3 ns_r=$4 i
  shift 4
  netns_bg link "$base" "$emu" --ns-a "$ns_s" --ns-b "$ns_r" --dev-a "$TUN_S" --dev-b "$TUN_R" "$@"
  local pid=${NETNS_PIDS[-1]}
  for ((i = 0; i < 100; i++)); do
    grep -q "link_emulator: ready" "$base.err" 2>/dev/null && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "link emulator did not start:" >&2
      cat "$base.err" >&2
      return 1
    fi
    sleep 0.05
  done
  grep -q "link_emulator: ready" "$base.err" || { echo "link emulator not ready" >&2; return 1; }
  netns_tun_routes "$ns_s" "$TUN_S" "$SENDER_IP" "$ns_r" "$TUN_R" "$RECEIVER_IP"
}

# netns_cleanup: stops the programs started with netns_bg (SIGTERM, SIGKILL after 2 s), removes
# the namespaces made with netns_add and the folder NETNS_WORK when one is set.
netns_cleanup() {
  local pid
  # (Every step may fail without ending the cleanup, also under set -e.)
  for pid in "${NETNS_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${NETNS_PIDS[@]}"; do netns_stop "$pid" TERM 2 >/dev/null 2>&1 || true; done
  NETNS_PIDS=()
  netns_remove "${NETNS_LIST[@]}"
  NETNS_LIST=()
  if [ -n "${NETNS_WORK:-}" ]; then rm -rf "$NETNS_WORK" || true; fi
  return 0
}

# netns_trap: netns_cleanup when the script exits, also after a failure, Ctrl-C or SIGTERM.
netns_trap() {
  trap netns_cleanup EXIT
  trap 'exit 130' INT TERM
}

# netns_workdir: a temporary folder in NETNS_WORK, removed by netns_cleanup.
netns_workdir() {
  NETNS_WORK=$(mktemp -d)
}

# Run as a command: bash scripts/netns.sh FUNCTION ARGS...
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-} in
    netns_add | netns_remove | netns_lo_addrs | netns_veth | netns_tun_routes) "$@" ;;
    *)
      echo "usage: netns.sh FUNCTION ARGS... (netns_add, netns_remove, netns_lo_addrs," \
        "netns_veth, netns_tun_routes)" >&2
      exit 2
      ;;
  esac
fi
