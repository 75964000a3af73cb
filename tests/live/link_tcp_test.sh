#!/usr/bin/env bash
# The link emulator carries TCP as well as UDP: a bulk TCP transfer between the two namespaces
# crosses the 4 Mbit/s bottleneck, keeps its addresses and reaches close to the capacity; ECN-
# capable TCP packets marked CE on the way still pass the receiver's header checks.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED link_tcp: needs root (network namespaces, TUN devices)"
  exit 0
fi
# shellcheck source=tests/live/e2e_common.sh
source "$here/e2e_common.sh"
py=$(e2e_python)
# shellcheck source=scripts/netns.sh
source "$root/scripts/netns.sh"
netns_trap
netns_workdir
work=$NETNS_WORK
NS_S=$(netns_name brenso-tcp-s)
NS_R=$(netns_name brenso-tcp-r)
netns_add "$NS_S" "$NS_R" || exit 1
# CE marking above 5 ms and ECN on in both stacks: the marked packets carry a rewritten header
# checksum that the receiving kernel verifies.
for ns in "$NS_S" "$NS_R"; do ip netns exec "$ns" sysctl -qw net.ipv4.tcp_ecn=1; done
netns_emulated_link "$build/tools/link_emulator/link_emulator" "$work/link" "$NS_S" "$NS_R" \
  --both "rate=4M delay=10ms queue=100ms ce=5ms" --log "$work/packets.csv" \
  --summary "$work/summary.txt" || exit 1

cat >"$work/server.py" <<'PY'
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 5001)); s.listen(1); s.settimeout(10)
c, a = s.accept(); c.settimeout(10)
n, t0 = 0, None
while True:
    d = c.recv(65536)
    if not d: break
    if t0 is None: t0 = time.monotonic()
    n += len(d)
dt = time.monotonic() - t0
print(f"{a[0]} {n} {dt:.3f} {n * 8 / dt / 1e6:.3f}")
PY
cat >"$work/client.py" <<'PY'
import socket, sys, time
# The server may still be starting (a loaded machine): refused connections are tried again.
give_up = time.monotonic() + 10
while True:
    try:
        c = socket.create_connection((sys.argv[1], 5001), timeout=10)
        break
    except ConnectionRefusedError:
        if time.monotonic() > give_up: raise
        time.sleep(0.05)
end = time.monotonic() + 3.0
buf = b"x" * 16384
while time.monotonic() < end: c.sendall(buf)
c.close()
PY
ip netns exec "$NS_R" "$py" "$work/server.py" "$RECEIVER_IP" >"$work/server.out" &
server=$!
ip netns exec "$NS_S" timeout 15 "$py" "$work/client.py" "$RECEIVER_IP" || { echo "client failed"; exit 1; }
wait "$server"
# shellcheck disable=SC2154 # PID_link is set by netns_bg, called by netns_emulated_link
netns_stop "$PID_link" TERM 3
read -r peer bytes secs mbps <"$work/server.out"
echo "peer $peer, $bytes bytes in $secs s: $mbps Mbit/s"
cat "$work/summary.txt"
fail=0
[ "$peer" = "$SENDER_IP" ] || { echo "FAIL: the server saw $peer, not $SENDER_IP"; fail=1; }
awk -v m="$mbps" 'BEGIN { exit !(m > 2.5 && m < 4.3) }' ||
  { echo "FAIL: $mbps Mbit/s is not close to the 4 Mbit/s capacity"; fail=1; }
tcp=$(awk -F, '$4 == 6 && $9 == "delivered"' "$work/packets.csv" | wc -l)
ce=$(awk -F, '$4 == 6 && $NF == 1' "$work/packets.csv" | wc -l)
echo "TCP packets delivered: $tcp, CE-marked: $ce"
[ "$tcp" -gt 500 ] || { echo "FAIL: too few TCP packets crossed the link"; fail=1; }
[ "$ce" -gt 0 ] || { echo "FAIL: no TCP packet was marked CE"; fail=1; }
exit $fail
