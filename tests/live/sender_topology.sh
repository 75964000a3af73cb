# Sourced by the sender's scripts: two namespaces joined by a veth pair, for the sender (S) and
# the receiver (R), with camera addresses on S's loopback. Removed again on exit, also when the
# script fails or is interrupted.
#
#   topology_up TAG NET NCAMERAS
# creates namespaces ${TAG}$$s and ${TAG}$$r; S has NET.0.1/24 on the veth ($dev_s), R NET.0.2/24
# ($dev_r), the cameras NET.1.1 .. NET.1.NCAMERAS. Background programs whose ids are added to
# the array `pids` are stopped first.
pids=()
topology_down() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${nsS:-}" ] && ip netns del "$nsS" 2>/dev/null || true
  [ -n "${nsR:-}" ] && ip netns del "$nsR" 2>/dev/null || true
  [ -n "${work:-}" ] && rm -rf "$work" || true
  return 0
}
topology_up() {
  local tag=$1 net=$2 n=$3 k
  nsS=$tag$$s
  nsR=$tag$$r
  dev_s=$tag$$a
  dev_r=$tag$$b
  work=$(mktemp -d)
  trap topology_down EXIT
  trap 'exit 130' INT TERM
  ip netns add "$nsS"
  ip netns add "$nsR"
  ip link add "$dev_s" netns "$nsS" type veth peer name "$dev_r" netns "$nsR"
  ip netns exec "$nsS" ip link set lo up
  ip netns exec "$nsR" ip link set lo up
  ip netns exec "$nsS" ip addr add "$net.0.1/24" dev "$dev_s"
  ip netns exec "$nsR" ip addr add "$net.0.2/24" dev "$dev_r"
  ip netns exec "$nsS" ip link set "$dev_s" up
  ip netns exec "$nsR" ip link set "$dev_r" up
  for k in $(seq 1 "$n"); do ip netns exec "$nsS" ip addr add "$net.1.$k/32" dev lo; done
}
