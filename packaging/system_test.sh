#!/usr/bin/env bash
# The packages as an operator deploys them, under a real systemd: a Debian 12 root made by
# mmdebstrap from Debian's archive, all four packages installed with apt (which brings in what
# they depend on), booted with systemd-nspawn (a network of its own, loopback only). Inside it a
# whole site as docs/DEPLOY.md sets it up: brenso-camera@cam0 (the test pattern) and
# brenso-sender@tx in one network namespace, brenso-receiver@rx and brenso-monitor@rx in
# another, the two joined by a veth pair: two computers, each unit put into its namespace by a
# drop-in (NetworkNamespacePath=), all else as packaged. Checks:
#   - the postinst made the key, and both ends seal the flow with it;
#   - the receiver forwards the camera's stream to its player port (packets counted there);
#   - the monitor, reading the receiver's journal as its unit does, shows the flow in
#     /api/state (lines, the camera, its rates), serves the live view, and (where chromium is
#     installed on the host) the page comes up "link up" with the camera's charts;
#   - a refused site file and a missing credential end the unit with status 2, the reason in
#     the journal and no restart; a receiver without any key warns once and runs;
#   - neither the credential nor the key appears in the journal or in the process list.
# Usage: system_test.sh BUILD_DIR    Status 77 (skipped) where the container cannot be made or
# booted: no root, no mmdebstrap or systemd-nspawn, no archive. The Debian packages apt fetched
# are kept in BUILD_DIR/packaging_system_apt for the next run; chromium's picture of the live
# view is left in BUILD_DIR/packaging_system_monitor.png.
set -uo pipefail
build=${1:?usage: system_test.sh BUILD_DIR}
mirror=${BRENSO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
started=$(date +%s)
work=$(mktemp -d "/tmp/brenso_system_test_$$.XXXXXX")
nspawn_pid=
cleanup() {
  if [ -n "$nspawn_pid" ]; then
    kill "$nspawn_pid" 2>/dev/null  # nspawn shuts the container down in order
    for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$nspawn_pid" 2>/dev/null
    wait "$nspawn_pid" 2>/dev/null
  fi
  rm -rf "$work"
  echo "system test took $(($(date +%s) - started)) s"
}
trap cleanup EXIT
skip() { echo "SKIPPED: $*"; exit 77; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ "$(id -u)" = 0 ] || skip "needs root (mmdebstrap and systemd-nspawn)"
for tool in mmdebstrap systemd-nspawn nsenter; do
  command -v $tool >/dev/null || skip "no $tool (apt-get install mmdebstrap systemd-container)"
done

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
debs=
for package in brenso-common brenso-sender brenso-receiver brenso-tools; do
  deb=$(ls "$work/out/${package}"_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { echo "FAIL: no package $package"; exit 1; }
  debs="$debs /tmp/debs/$(basename "$deb")"
done

# The packages go in with apt, as the operator's `apt install ./brenso-*.deb` does; iproute2
# makes the two computers' namespaces. apt's downloads are kept for the next run.
root=$work/root
cache=$build/packaging_system_apt
mkdir -p "$cache"
if ! mmdebstrap --variant=minbase --include=systemd,systemd-sysv,libnss-systemd,iproute2 \
  --skip=download/empty \
  --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
  --setup-hook="sync-in $cache /var/cache/apt/archives" \
  --customize-hook='mkdir -p "$1/tmp/debs"' \
  --customize-hook="copy-in $(echo "$work"/out/*.deb) /tmp/debs" \
  --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $debs" \
  --customize-hook="sync-out /var/cache/apt/archives $cache" \
  bookworm "$root" "$mirror" >"$work/mmdebstrap.log" 2>&1; then
  tail -5 "$work/mmdebstrap.log"
  skip "mmdebstrap could not make the Debian 12 root"
fi
grep -q 'uplink.key: written' "$work/mmdebstrap.log" || fail "the postinst made no key: $(grep -i brenso "$work/mmdebstrap.log")"
echo "root made in $(($(date +%s) - started)) s"

systemd-nspawn -D "$root" -M "brenso-test-$$" -b --keep-unit --register=no --private-network \
  --console=read-only >"$work/boot.log" 2>&1 &
nspawn_pid=$!
# The container's systemd is nspawn's child; it is up once it says running (or degraded: a
# unit of the minimal system that has nothing to do in a container).
init=
state=
for _ in $(seq 150); do
  [ -n "$init" ] || init=$(ps -o pid= --ppid "$nspawn_pid" | head -1 | tr -d ' ')
  [ -n "$init" ] && state=$(nsenter -t "$init" -a systemctl is-system-running 2>/dev/null)
  case $state in running | degraded) break ;; esac
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.2
done
case $state in
running | degraded) ;;
*)
  tail -5 "$work/boot.log"
  skip "systemd-nspawn could not boot the container (state: ${state:-none})"
  ;;
esac
inside() { nsenter -t "$init" -a "$@"; }
prop() { inside systemctl show -p "$2" --value "$1"; }
journal() { inside journalctl -u "$1" -o cat --no-pager; }
# Runs Python in the receiving computer's namespace (python3 came with brenso-tools).
rx_python() { inside ip netns exec rx python3 -c "$@"; }

# The two computers: tx (camera and sender) at 10.77.0.1, rx (receiver and monitor) at
# 10.77.0.2.
inside sh -ec '
  ip netns add tx
  ip netns add rx
  ip link add tx0 netns tx type veth peer name rx0 netns rx
  ip -n tx addr add 10.77.0.1/24 dev tx0
  ip -n rx addr add 10.77.0.2/24 dev rx0
  for ns in tx rx; do ip -n $ns link set lo up; done
  ip -n tx link set tx0 up
  ip -n rx link set rx0 up
  for unit in brenso-camera@cam0 brenso-sender@tx brenso-sender@nocred brenso-sender@badargs:tx \
              brenso-receiver@rx brenso-receiver@badport brenso-receiver@plain brenso-monitor@rx:rx; do
    ns=${unit#*:}; [ "$ns" = "$unit" ] && ns=${unit%%@*}; unit=${unit%%:*}
    case $ns in brenso-camera | brenso-sender) ns=tx ;; brenso-receiver | brenso-monitor) ns=rx ;; esac
    mkdir -p /etc/systemd/system/$unit.service.d
    printf "[Service]\nNetworkNamespacePath=/run/netns/%s\n" $ns >/etc/systemd/system/$unit.service.d/netns.conf
  done
  systemctl daemon-reload
'

# The site files, from the packaged examples as docs/DEPLOY.md says: the camera at 127.0.0.2
# with the sender's credential, the sender sending to the receiver, the receiver taking the
# sender's flow; nocred is a sender without its credential file, badargs one whose site file
# has a word too many, badport a receiver whose site file names no port, plain (at the end)
# a receiver without any key.
inside sh -ec '
  cd /etc/brenso
  printf "%s" "operator:site-secret" | base64 >tx.auth && chmod 600 tx.auth
  cp tx.auth camera-cam0.auth
  sed "s|^CAMERA_ARGS=.*|CAMERA_ARGS=\"--source test --size 640x360 --addr 127.0.0.2 --dest 127.0.0.1:30100 --ssrc 1a2b3c4d\"|" \
      /usr/share/doc/brenso-tools/examples/camera.conf.example >camera-cam0.conf
  sed "s/^SENDER_ARGS=.*/SENDER_ARGS=\"1 10.77.0.2 30000 127.0.0.2 30100 1a2b3c4d 1.0\"/" \
      /usr/share/doc/brenso-sender/examples/sender-site.conf.example >tx.conf
  sed "s/^SENDER_OPTIONS=.*/SENDER_OPTIONS=\"-keepgoing\"/" tx.conf >nocred.conf
  sed "s/^SENDER_ARGS=\"\(.*\)\"/SENDER_ARGS=\"\1 extra\"/" tx.conf >badargs.conf
  cp tx.auth badargs.auth
  sed "s/^RECEIVER_ARGS=.*/RECEIVER_ARGS=\"10.77.0.1 30000\"/" \
      /usr/share/doc/brenso-receiver/examples/receiver-site.conf.example >rx.conf
  sed "s/^RECEIVER_ARGS=.*/RECEIVER_ARGS=\"10.77.0.1 port\"/" rx.conf >badport.conf
  sed "s/^RECEIVER_ARGS=.*/RECEIVER_ARGS=\"10.77.0.1 30006\"/" rx.conf >plain.conf
'
auth_text=$(inside cat /etc/brenso/tx.auth)
key_text=$(inside cat /etc/brenso/uplink.key)
[ "$(inside stat -c %a /etc/brenso/uplink.key)" = 600 ] || fail "the key is not mode 0600"

# The PC first, then the camera, then the sender, as an operator brings a site up.
inside systemctl start brenso-receiver@rx brenso-monitor@rx brenso-camera@cam0
sleep 1
inside systemctl start brenso-sender@tx
# Type=exec: these starts succeed once the start script runs; each then ends with status 2.
inside systemctl start brenso-sender@nocred brenso-sender@badargs brenso-receiver@badport
sleep 7  # beyond the sender's RestartSec=5s, and the camera's first steps

for unit in brenso-camera@cam0 brenso-sender@tx brenso-receiver@rx brenso-monitor@rx; do
  [ "$(prop $unit ActiveState)" = active ] || fail "$unit is $(prop $unit ActiveState): $(journal $unit | tail -5)"
done
for unit in brenso-sender@tx brenso-receiver@rx; do
  journal $unit | grep >/dev/null '^sealed flow on' || fail "$unit did not seal the flow: $(journal $unit | tail -5)"
done
accepted=$(journal brenso-camera@cam0 | grep -c '^command .*status=200')
[ "$accepted" -ge 2 ] || fail "the camera accepted $accepted commands from the sender: $(journal brenso-camera@cam0 | tail -5)"

# (a) The player's port: what the receiver forwards to 127.0.0.1:30130 in 3 s.
packets=$(rx_python '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 30130))
s.settimeout(0.5)
n, end = 0, time.time() + 3
while time.time() < end:
    try:
        data = s.recv(2048)
    except socket.timeout:
        continue
    n += (data[1] & 0x7f) == 98 and data[8:12] == bytes.fromhex("1a2b3c4d")
print(n)')
echo "player port: $packets RTP packets of the camera in 3 s"
[ "${packets:-0}" -ge 100 ] || fail "the receiver forwarded ${packets:-no} packets of the camera to 127.0.0.1:30130"

# (b) The monitor as shipped: its state, and its page.
monitor=$(rx_python '
import json, urllib.request
get = lambda path: urllib.request.urlopen("http://127.0.0.1:8080" + path, timeout=5).read().decode()
s = json.loads(get("/api/state"))
cam = (s["latest"] or {"cameras": [{}]})["cameras"][0]
page = get("/")
print(s["lines"], s["cameras"], s["link_up"], cam.get("camera_rate", 0), cam.get("sent", 0),
      "<title>brenso link monitor</title>" in page, len(get("/dygraphs/dygraph.min.js")))')
echo "monitor: lines cameras link_up camera_rate sent page dygraphs = $monitor"
read -r lines cameras link_up camera_rate sent page dygraphs <<<"${monitor:-0 0 False 0 0 False 0}"
[ "$lines" -ge 20 ] || fail "the monitor read $lines of the receiver's log lines: $(journal brenso-monitor@rx | tail -5)"
[ "$cameras" = 1 ] && [ "$link_up" = True ] || fail "the monitor shows $cameras cameras, link up: $link_up"
awk -v c="$camera_rate" -v s="$sent" 'BEGIN { exit !(c > 100 && s > 100) }' ||
  fail "the monitor shows camera rate $camera_rate and sent $sent kbit/s"
[ "$page" = True ] && [ "$dygraphs" -gt 1000 ] || fail "the live view's page ($page) or its chart library ($dygraphs bytes) did not load"
# The page as a browser shows it: the host's chromium in the receiving computer's namespace,
# the page after its scripts ran, and a picture of it left in the build directory.
if command -v chromium >/dev/null; then
  browse() {
    nsenter --net="/proc/$init/root/run/netns/rx" chromium --headless --no-sandbox --disable-gpu \
      --user-data-dir="$work/chromium" --virtual-time-budget=3000 "$@" http://127.0.0.1:8080/ 2>/dev/null
  }
  dom=$(browse --dump-dom)
  if grep -q 'class="status up">link up<' <<<"$dom" && grep -q '<section class="camera"' <<<"$dom"; then
    echo "chromium: the live view is up with the camera's charts"
  else
    fail "chromium: the live view is not up with a camera: $(grep -o '<span id="status"[^<]*' <<<"$dom")"
  fi
  browse --window-size=1280,1000 --screenshot="$build/packaging_system_monitor.png" >/dev/null
else
  echo "page not rendered: no chromium on the host"
fi

# (c) What a restart cannot mend: status 2, the reason in the journal (a pattern), no restart.
while read -r unit reason; do
  [ "$(prop $unit ActiveState)" = failed ] || fail "$unit is $(prop $unit ActiveState), not failed"
  [ "$(prop $unit NRestarts)" = 0 ] || fail "$unit restarted $(prop $unit NRestarts) times"
  [ "$(prop $unit ExecMainStatus)" = 2 ] || fail "$unit ended with $(prop $unit ExecMainStatus), not 2"
  journal $unit | grep -x >/dev/null "$reason" || fail "$unit: the journal does not say \"$reason\": $(journal $unit)"
done <<'CASES'
brenso-sender@nocred brenso-service: missing /etc/brenso/nocred.auth; not started
brenso-sender@badargs expected [0-9]* arguments, but see [0-9]* ditto ?
brenso-receiver@badport incoming_port is not a port number from 1 to 65535: port
CASES

# (d) No secret in the process list while everything runs (the host's view holds the
# container's processes).
ps -e -ww -o args >"$work/ps.txt"
for secret in "$auth_text" "$key_text" "site-secret"; do
  [ -n "$secret" ] && grep -qF "$secret" "$work/ps.txt" && fail "a secret is in the process list"
done

# Without any key the receiver runs unsealed after one warning.
inside rm /etc/brenso/uplink.key
inside systemctl start brenso-receiver@plain
sleep 2
unit=brenso-receiver@plain
[ "$(prop $unit ActiveState)" = active ] || fail "$unit is $(prop $unit ActiveState)"
warnings=$(journal $unit | grep -c 'the uplink is unauthenticated')
[ "$warnings" = 1 ] || fail "$unit: $warnings warnings about the unauthenticated uplink, not 1"

inside journalctl -o cat --no-pager >"$work/journal.txt"
for secret in "$auth_text" "$key_text" "site-secret"; do
  [ -n "$secret" ] && grep -qF "$secret" "$work/journal.txt" && fail "a secret is in the journal"
done
[ "$failures" = 0 ] && echo "the packaged site passed under systemd"
exit $((failures > 0))
