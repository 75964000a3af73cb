#!/usr/bin/env bash
# The packaged units under a real systemd: a Debian 12 root made by mmdebstrap from Debian's
# archive with brenso-common, brenso-sender and brenso-receiver installed, booted with
# systemd-nspawn (its own network namespace, loopback only), and sites set up as docs/DEPLOY.md
# says. Checks that the postinst made the key and the units start with it (both programs say the
# flow is sealed), that a site without its credential file fails once with the file named in
# the journal and is not restarted, that a receiver without any key warns once and runs, and
# that neither the credential nor the key appears anywhere in the journal.
# Usage: system_test.sh BUILD_DIR    Status 77 (skipped) where the container cannot be made or
# booted: no root, no mmdebstrap or systemd-nspawn, no archive.
set -uo pipefail
build=${1:?usage: system_test.sh BUILD_DIR}
mirror=${BRENSO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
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
for package in brenso-common brenso-sender brenso-receiver; do
  deb=$(ls "$work/out/${package}"_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { echo "FAIL: no package $package"; exit 1; }
  debs="$debs /tmp/debs/$(basename "$deb")"
done

# The packages go in with dpkg, as an operator's apt install of the .deb files would.
root=$work/root
if ! mmdebstrap --variant=minbase --include=systemd,systemd-sysv,libnss-systemd,libsodium23 \
  --customize-hook='mkdir -p "$1/tmp/debs"' \
  --customize-hook="copy-in $(echo "$work"/out/*.deb) /tmp/debs" \
  --customize-hook="chroot \"\$1\" dpkg -i $debs" \
  bookworm "$root" "$mirror" >"$work/mmdebstrap.log" 2>&1; then
  tail -5 "$work/mmdebstrap.log"
  skip "mmdebstrap could not make the Debian 12 root"
fi
grep -q 'uplink.key: written' "$work/mmdebstrap.log" || fail "the postinst made no key: $(grep -i brenso "$work/mmdebstrap.log")"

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

# The sites, as docs/DEPLOY.md sets them up: tx sends (with -keepgoing it keeps running without
# a camera), rx receives (on another port: both programs bind theirs on every address), nocred
# is a sender without its credential file.
inside sh -ec '
  cd /etc/brenso
  printf "%s" "user:secretword" | base64 >tx.auth && chmod 600 tx.auth
  sed -e "s/^SENDER_OPTIONS=.*/SENDER_OPTIONS=\"-keepgoing\"/" \
      -e "s/^SENDER_ARGS=.*/SENDER_ARGS=\"1 127.0.0.1 30002 127.0.0.3 30100 1a2b3c4d 1.0\"/" \
      /usr/share/doc/brenso-sender/examples/sender-site.conf.example >tx.conf
  sed "s/^SENDER_OPTIONS=.*/SENDER_OPTIONS=\"-keepgoing\"/" tx.conf >nocred.conf
  sed "s/^RECEIVER_ARGS=.*/RECEIVER_ARGS=\"127.0.0.2 30000\"/" \
      /usr/share/doc/brenso-receiver/examples/receiver-site.conf.example >rx.conf
  sed "s/^RECEIVER_ARGS=.*/RECEIVER_ARGS=\"127.0.0.4 30006\"/" rx.conf >plain.conf
'
auth_text=$(inside cat /etc/brenso/tx.auth)
key_text=$(inside cat /etc/brenso/uplink.key)
[ "$(inside stat -c %a /etc/brenso/uplink.key)" = 600 ] || fail "the key is not mode 0600"

inside systemctl start brenso-sender@tx brenso-receiver@rx
# Type=exec: the start succeeds once the start script runs; the script then ends with status 2.
inside systemctl start brenso-sender@nocred
sleep 7  # beyond the sender's RestartSec=5s
for unit in brenso-sender@tx brenso-receiver@rx; do
  [ "$(prop $unit ActiveState)" = active ] || fail "$unit is $(prop $unit ActiveState): $(inside journalctl -u $unit -o cat --no-pager | tail -5)"
  inside journalctl -u $unit -o cat --no-pager | grep -q '^sealed flow on' ||
    fail "$unit did not seal the flow: $(inside journalctl -u $unit -o cat --no-pager | tail -5)"
done
unit=brenso-sender@nocred
[ "$(prop $unit ActiveState)" = failed ] || fail "$unit is $(prop $unit ActiveState), not failed"
[ "$(prop $unit NRestarts)" = 0 ] || fail "$unit restarted $(prop $unit NRestarts) times"
[ "$(prop $unit ExecMainStatus)" = 2 ] || fail "$unit ended with $(prop $unit ExecMainStatus), not 2"
inside journalctl -u $unit -o cat --no-pager | grep -qx 'brenso-service: missing /etc/brenso/nocred.auth; not started' ||
  fail "$unit: the journal does not name the missing file: $(inside journalctl -u $unit -o cat --no-pager)"

# Without any key the receiver runs unsealed after one warning.
inside rm /etc/brenso/uplink.key
inside systemctl start brenso-receiver@plain
sleep 2
unit=brenso-receiver@plain
[ "$(prop $unit ActiveState)" = active ] || fail "$unit is $(prop $unit ActiveState)"
warnings=$(inside journalctl -u $unit -o cat --no-pager | grep -c 'the uplink is unauthenticated')
[ "$warnings" = 1 ] || fail "$unit: $warnings warnings about the unauthenticated uplink, not 1"

inside journalctl -o cat --no-pager >"$work/journal.txt"
for secret in "$auth_text" "$key_text" "user:secretword"; do
  [ -n "$secret" ] && grep -qF "$secret" "$work/journal.txt" && fail "a secret is in the journal"
done
[ "$failures" = 0 ] && echo "the packaged units passed under systemd"
exit $((failures > 0))
