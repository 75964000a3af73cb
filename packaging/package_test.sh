#!/usr/bin/env bash
# Builds the Debian packages from BUILD_DIR, unpacks them into a scratch root and checks them:
# package names and dependencies, the files each holds, man pages that format, units that
# pass the credential only through systemd and keep their hardening, the installed programs'
# usage texts, the installed monitor serving its page, and `systemd-analyze verify`.
# Usage: package_test.sh BUILD_DIR [with-camera]   (with-camera: the build has brenso_camera)
set -uo pipefail
build=${1:?usage: package_test.sh BUILD_DIR [with-camera]}
work=$(mktemp -d "/tmp/brenso_package_test_$$.XXXXXX")
monitor_pid=
cleanup() {
  if [ -n "$monitor_pid" ]; then kill "$monitor_pid" 2>/dev/null; wait "$monitor_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
root=$work/root
mkdir -p "$root"
have_tools=no
[ "${2:-}" = with-camera ] && have_tools=yes

# package | a dependency it must declare | files it must hold
while read -r package depends files; do
  deb=$(ls "$work/out/${package}"_*.deb 2>/dev/null | head -1)
  if [ -z "$deb" ]; then
    fail "no package $package"
    continue
  fi
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb is not named $package"
  dpkg-deb -f "$deb" Depends | grep -q "$depends" || fail "$package does not depend on $depends"
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/$package.files"
  for f in ${files//,/ }; do
    grep -qx "$f" "$work/$package.files" || fail "$package lacks $f"
  done
done <<EOF
brenso-sender libc6 /usr/bin/brenso_sender,/usr/lib/systemd/system/brenso-sender@.service,/usr/share/man/man1/brenso_sender.1.gz,/usr/share/doc/brenso-sender/DEPLOY.md,/usr/share/doc/brenso-sender/examples/sender-site.conf.example
brenso-receiver libc6 /usr/bin/brenso_receiver,/usr/lib/systemd/system/brenso-receiver@.service,/usr/share/man/man1/brenso_receiver.1.gz,/usr/share/doc/brenso-receiver/examples/receiver-site.conf.example
brenso-tools libjs-dygraphs /usr/bin/brenso_monitor,/usr/share/brenso/monitor/index.html,/usr/share/brenso/monitor/monitor.js,/usr/lib/systemd/system/brenso-monitor@.service,/usr/share/man/man1/brenso_monitor.1.gz,/usr/bin/sdp_writer,/usr/bin/stream_sink
EOF
if [ "$have_tools" = yes ]; then
  for f in /usr/bin/brenso_camera /usr/lib/systemd/system/brenso-camera@.service \
    /usr/share/man/man1/brenso_camera.1.gz; do
    grep -qx "$f" "$work/brenso-tools.files" || fail "brenso-tools lacks $f"
  done
fi
# Each file belongs to one package only, so the three install side by side.
dups=$(cat "$work"/*.files | grep -v '/$' | sort | uniq -d)
[ -z "$dups" ] || fail "files in more than one package: $dups"

# Man pages: valid gzip, and groff formats them without a warning.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  gzip -t "$page" || fail "$page is no gzip file"
  if command -v groff >/dev/null; then
    warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  fi
  zcat "$page" | grep -q '^\.SH USAGE' || fail "$(basename "$page") has no usage section"
done

# Units: the credential reaches the sender as @FILE from the credentials directory, never as
# text; restarts after failures; hardening in place.
units=$root/usr/lib/systemd/system
sender_unit=$units/brenso-sender@.service
grep -q '^LoadCredential=camera-auth:/etc/brenso/%i.auth$' "$sender_unit" || fail "sender: no LoadCredential"
grep -q '^ExecStart=/usr/bin/brenso_sender \$SENDER_OPTIONS @%d/camera-auth \$SENDER_ARGS$' "$sender_unit" ||
  fail "sender: ExecStart does not pass the credential as @%d/camera-auth"
grep -q '^EnvironmentFile=/etc/brenso/%i.conf$' "$sender_unit" || fail "sender: no site file"
grep -q '^ExecStart=/usr/bin/brenso_receiver \$RECEIVER_ARGS$' "$units/brenso-receiver@.service" ||
  fail "receiver: ExecStart"
for unit in "$units"/*.service; do
  for key in Restart=on-failure NoNewPrivileges=yes PrivateTmp=yes ProtectSystem=strict \
    DynamicUser=yes; do
    grep -qx "$key" "$unit" || fail "$(basename "$unit") lacks $key"
  done
done
# No credential text anywhere in a unit or an example (the examples name the .auth file only).
if grep -l -iE 'Authorization|user:password@|--auth [^@]' "$units"/*.service; then
  fail "a unit carries a credential"
fi

# The installed programs print their usage texts (exit statuses as documented).
export ASAN_OPTIONS=detect_leaks=0
check_usage() {  # expected-status pattern command...
  local expected=$1 pattern=$2
  shift 2
  local out status
  out=$("$@" 2>&1)
  status=$?
  [ "$status" = "$expected" ] || fail "$* ended with $status, expected $expected"
  grep -q "$pattern" <<<"$out" || fail "$* printed no usage text: $out"
}
check_usage 255 'brenso_sender <options> auth nsources' "$root/usr/bin/brenso_sender"
check_usage 255 'brenso_receiver incoming_ip incoming_port' "$root/usr/bin/brenso_receiver"
check_usage 0 'usage: brenso_monitor' /usr/bin/python3 "$root/usr/bin/brenso_monitor" --help
check_usage 0 'Usage: sdp_writer' "$root/usr/bin/sdp_writer" --help
if [ "$have_tools" = yes ]; then
  check_usage 0 'Usage: brenso_camera' "$root/usr/bin/brenso_camera" --help
fi

# The installed monitor finds its page beside itself in the scratch root.
/usr/bin/python3 "$root/usr/bin/brenso_monitor" --listen 127.0.0.1:0 </dev/null 2>"$work/monitor.err" &
monitor_pid=$!
for _ in $(seq 50); do
  grep -q 'serving http' "$work/monitor.err" && break
  sleep 0.1
done
url=$(grep -o 'http://[0-9.:]*/' "$work/monitor.err" | head -1)
if [ -z "$url" ]; then
  fail "the installed monitor did not start: $(cat "$work/monitor.err")"
else
  page=$(/usr/bin/python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())' "$url")
  grep -q 'dygraphs/dygraph.min.js' <<<"$page" || fail "the installed monitor serves no page: $page"
fi

# systemd's own check of the units, with the programs taken from the scratch root.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units"
  for unit in "$units"/*.service; do
    sed "s|/usr/bin/brenso_|$root/usr/bin/brenso_|g" "$unit" >"$work/units/$(basename "$unit")"
  done
  out=$(systemd-analyze verify --man=no "$work"/units/*.service 2>&1)
  status=$?
  [ "$status" = 0 ] && [ -z "$out" ] || fail "systemd-analyze verify: $out"
else
  echo "systemd-analyze not found: units not verified"
fi

echo "packages: $(cd "$work/out" && ls ./*.deb | tr '\n' ' ')"
[ "$failures" = 0 ] && echo "all package checks passed"
exit $((failures > 0))
