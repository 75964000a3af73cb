#!/usr/bin/env bash
# Builds the Debian packages from BUILD_DIR, unpacks them into a scratch root and checks them:
# package names and dependencies, the files each holds, lintian, man pages with every section
# and every option that format without a warning, units that pass the credential and the key
# only through systemd and keep their hardening, the units' start (emulated: credentials
# present, missing, empty; keys or none), the postinst's key, the installed programs' usage
# texts, the installed monitor serving its page, and `systemd-analyze verify`.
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
mkdir -p "$root" "$work/control"
have_tools=no
[ "${2:-}" = with-camera ] && have_tools=yes

# package | dependencies it must declare | files it must hold (each also has its copyright
# file and changelog)
while read -r package depends files; do
  deb=$(ls "$work/out/${package}"_*.deb 2>/dev/null | head -1)
  if [ -z "$deb" ]; then
    fail "no package $package"
    continue
  fi
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb is not named $package"
  for dep in ${depends//,/ }; do
    dpkg-deb -f "$deb" Depends | grep -qE "(^|, )$dep( |,|$)" || fail "$package does not depend on $dep"
  done
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$work/control/$package"
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/$package.files"
  for f in ${files//,/ } /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz; do
    grep -qx "$f" "$work/$package.files" || fail "$package lacks $f"
  done
done <<EOF
brenso-common libc6 /usr/bin/brenso_keygen,/usr/libexec/brenso/brenso-service,/usr/share/man/man1/brenso_keygen.1.gz
brenso-sender libc6,brenso-common,libnss-systemd /usr/bin/brenso_sender,/usr/lib/systemd/system/brenso-sender@.service,/usr/share/man/man1/brenso_sender.1.gz,/usr/share/doc/brenso-sender/DEPLOY.md,/usr/share/doc/brenso-sender/examples/sender-site.conf.example
brenso-receiver libc6,brenso-common,libnss-systemd /usr/bin/brenso_receiver,/usr/lib/systemd/system/brenso-receiver@.service,/usr/share/man/man1/brenso_receiver.1.gz,/usr/share/doc/brenso-receiver/examples/receiver-site.conf.example
brenso-tools libjs-dygraphs,brenso-common,libnss-systemd /usr/bin/brenso_monitor,/usr/share/brenso/monitor/index.html,/usr/share/brenso/monitor/monitor.js,/usr/lib/systemd/system/brenso-monitor@.service,/usr/share/man/man1/brenso_monitor.1.gz,/usr/bin/sdp_writer,/usr/bin/stream_sink,/usr/share/man/man1/sdp_writer.1.gz,/usr/share/man/man1/stream_sink.1.gz,/usr/share/man/man1/camera_emulator.1.gz,/usr/share/man/man1/link_emulator.1.gz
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

# lintian: no error and no warning (its notes about the compiler's hardening flags may stay).
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$work"/out/*.deb >"$work/lintian.log" 2>&1
  grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian: $(grep -cE '^[EW]: ' "$work/lintian.log") errors and warnings"
else
  echo "lintian not found: packages not linted"
fi

# Man pages: one for every installed program, valid gzip, every section, formatted by groff and
# mandoc without a warning.
for program in "$root"/usr/bin/*; do
  [ -f "$root/usr/share/man/man1/$(basename "$program").1.gz" ] || fail "no man page for $(basename "$program")"
done
for page in "$root"/usr/share/man/man1/*.1.gz; do
  name=$(basename "$page")
  gzip -t "$page" || fail "$page is no gzip file"
  if command -v groff >/dev/null; then
    warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$name: $warnings"
  fi
  if command -v mandoc >/dev/null; then
    warnings=$(zcat "$page" | mandoc -T lint -W warning 2>&1)
    [ -z "$warnings" ] || fail "$name: $warnings"
  fi
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES 'SEE ALSO'; do
    zcat "$page" | grep -qx "\.SH $section" || fail "$name has no section $section"
  done
done
# The sender's OPTIONS is the table its -help prints: every option word of it, in its order.
export ASAN_OPTIONS=detect_leaks=0
"$root/usr/bin/brenso_sender" -help 2>&1 | grep -oE '^ -[a-z]+' | tr -d ' ' >"$work/help.options"
zcat "$root/usr/share/man/man1/brenso_sender.1.gz" | awk 'prev == ".TP" {print $1} {prev = $0}' |
  sed -n 's/^\\fB\\-\([a-z]*\)\\fR$/-\1/p; s/^\\fB\\-\([a-z]*\)\\fR.*/-\1/p' | uniq >"$work/man.options"
[ "$(wc -l <"$work/help.options")" -gt 20 ] || fail "brenso_sender -help lists no options"
diff "$work/help.options" "$work/man.options" >"$work/options.diff" ||
  fail "brenso_sender(1) OPTIONS differs from -help: $(cat "$work/options.diff")"

# Units: the credential and the key reach the programs only through systemd's credentials
# directory, as files (@FILE, -keyfile FILE), never as text; restarts after failures but not
# after a missing credential file; hardening in place.
units=$root/usr/lib/systemd/system
sender_unit=$units/brenso-sender@.service
grep -q '^EnvironmentFile=/etc/brenso/%i.conf$' "$sender_unit" || fail "sender: no site file"
# A package whose units run under a user of their own needs nss-systemd to resolve it.
for package in brenso-sender brenso-receiver brenso-tools; do
  for unit in $(grep '^/usr/lib/systemd/system/.*\.service$' "$work/$package.files"); do
    if grep -qx DynamicUser=yes "$root$unit" &&
      ! dpkg-deb -f "$work/out/${package}"_*.deb Depends | grep -q libnss-systemd; then
      fail "$package: $(basename "$unit") has DynamicUser=yes, the package no libnss-systemd"
    fi
  done
done

# The units' start, done as systemd does it: each LoadCredential= file copied into a new
# credentials directory, the SetCredential= default where the file is missing (without one the
# set-up fails with status 243), then the ExecStart line with %i, %d and the site file's
# variables, the program replaced by one that prints its arguments.
fake=$work/fake/program
mkdir -p "$work/fake"
printf '#!/bin/sh\necho "run: $*"\n' >"$fake"
chmod +x "$fake"
auth_text=dXNlcjpzZWNyZXQ=
key_text=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff
start_unit() {  # UNIT SITE ETC CRED: prints what the start printed; its status
  local unit=$units/$1 site=$2 etc=$3 cred=$4 line id path unloaded=
  mkdir -p "$cred"
  while IFS= read -r line; do
    case $line in
    LoadCredential=*)
      id=${line#LoadCredential=}
      path=${id#*:}
      path=${path//%i/$site}
      path=$etc${path#/etc/brenso}
      if [ -e "$path" ]; then
        install -m 0400 "$path" "$cred/${id%%:*}"
      else
        unloaded="$unloaded ${id%%:*} "
      fi
      ;;
    SetCredential=*)
      id=${line#SetCredential=}
      [ -e "$cred/${id%%:*}" ] || printf '%s' "${id#*:}" >"$cred/${id%%:*}"
      unloaded=${unloaded/ ${id%%:*} /}
      ;;
    esac
  done <"$unit"
  if [ -n "${unloaded// /}" ]; then
    echo "Failed to set up credentials: Protocol error"
    return 243
  fi
  line=$(sed -n 's/^ExecStart=//p' "$unit")
  line=${line//%i/$site}
  line=${line//%d/$cred}
  line=${line//\/etc\/brenso/$etc}
  line=${line//\/usr\/libexec/$root/usr/libexec}
  line=$(sed -E "s|/usr/bin/brenso_[a-z]+|$fake|" <<<"$line")
  (
    export CREDENTIALS_DIRECTORY=$cred
    SENDER_OPTIONS="-ect 1" SENDER_ARGS="1 10.0.0.2 30000 10.0.0.3 30100 1a2b3c4d 1.0"
    RECEIVER_ARGS="10.0.0.1 30000" CAMERA_ARGS="--dest 127.0.0.1:30100"
    eval "set -- $line"
    "$@"
  ) 2>&1
}
# unit | files in /etc/brenso (":empty" for an empty one) | status | what the start prints
# (grep -E; CRED and ETC stand for the directories) | what it must not print
n=0
while IFS='|' read -r unit files status expect refuse; do
  [ -f "$units/$unit" ] || continue
  n=$((n + 1))
  etc=$work/case$n/etc/brenso
  cred=$work/case$n/credentials
  mkdir -p "$etc"
  for f in $files; do
    case $f in
    *:empty) : >"$etc/${f%:empty}" ;;
    *.auth) printf '%s\n' "$auth_text" >"$etc/$f" ;;
    *.key) printf '%s\n' "$key_text" >"$etc/$f" ;;
    esac
  done
  out=$(start_unit "$unit" north "$etc" "$cred")
  got=$?
  expect=${expect//CRED/$cred}
  expect=${expect//ETC/$etc}
  what="$unit with ${files:-no files}"
  [ "$got" = "$status" ] || fail "$what: status $got, expected $status: $out"
  grep -qE -e "$expect" <<<"$out" || fail "$what: no '$expect' in: $out"
  if [ -n "$refuse" ] && grep -qE -e "$refuse" <<<"$out"; then fail "$what: '$refuse' in: $out"; fi
  [ "$(grep -c unauthenticated <<<"$out")" -le 1 ] || fail "$what: more than one warning: $out"
  if grep -qF -e "$auth_text" -e "$key_text" <<<"$out"; then fail "$what: a secret printed: $out"; fi
  if [ "$status" != 0 ]; then
    grep -qE "^RestartPreventExitStatus=(.* )?$status( |$)" "$units/$unit" ||
      fail "$unit: status $status restarts the unit"
  fi
done <<'EOF'
brenso-sender@.service|north.auth uplink.key|0|^run: -keyfile CRED/uplink-key -ect 1 @CRED/camera-auth 1 10.0.0.2 30000 |warning
brenso-sender@.service|north.auth north.key uplink.key|0|^run: -keyfile CRED/site-key -ect 1 |warning
brenso-sender@.service|north.auth north.key:empty uplink.key|0|^run: -keyfile CRED/uplink-key |warning
brenso-sender@.service|north.auth|0|^brenso-service: warning: no key \(ETC/north.key or ETC/uplink.key\): the uplink is unauthenticated|-keyfile
brenso-sender@.service|uplink.key|2|^brenso-service: missing ETC/north.auth; not started$|^run:
brenso-sender@.service|north.auth:empty uplink.key|2|^brenso-service: ETC/north.auth is empty; not started$|^run:
brenso-receiver@.service|uplink.key|0|^run: -keyfile CRED/uplink-key 10.0.0.1 30000$|warning
brenso-receiver@.service|north.key|0|^run: -keyfile CRED/site-key 10.0.0.1 30000$|warning
brenso-receiver@.service||0|unauthenticated|-keyfile
brenso-camera@.service|camera-north.auth|0|^run: --auth @CRED/camera-auth --dest 127.0.0.1:30100$|brenso-service
brenso-camera@.service||2|^brenso-service: missing ETC/camera-north.auth; not started$|^run:
EOF
[ "$n" -ge 9 ] || fail "the units' start was tried for $n cases only"

# The sender's and receiver's postinst makes the computer's key once (mode 0600, 64 hexadecimal
# digits) and keeps any key that is there; the other packages make none.
postinst() {  # PACKAGE DPKG_ROOT
  DPKG_ROOT=$2 DPKG_MAINTSCRIPT_PACKAGE=$1 PATH="$root/usr/bin:$PATH" \
    sh "$work/control/$1/postinst" configure >"$work/postinst.log" 2>&1 ||
    fail "$1 postinst: $(cat "$work/postinst.log")"
}
if [ -x "$root/usr/bin/brenso_keygen" ]; then
  made=$work/made/etc/brenso/uplink.key
  postinst brenso-sender "$work/made"
  [ "$(stat -c %a "$made" 2>/dev/null)" = 600 ] || fail "postinst: no key of mode 0600 at $made"
  grep -qxE '[0-9a-f]{64}' "$made" || fail "postinst: $made holds no key"
  cp -p "$made" "$work/made.first"
  postinst brenso-receiver "$work/made"
  postinst brenso-sender "$work/made"
  cmp -s "$made" "$work/made.first" || fail "postinst replaced the key it had made"
  mkdir -p "$work/copied/etc/brenso"
  printf '%s\n' "$key_text" >"$work/copied/etc/brenso/uplink.key"
  postinst brenso-receiver "$work/copied"
  grep -qx "$key_text" "$work/copied/etc/brenso/uplink.key" || fail "postinst replaced a copied key"
  for package in brenso-common brenso-tools; do
    postinst $package "$work/other-$package"
    [ -d "$work/other-$package/etc/brenso" ] || fail "$package postinst: no /etc/brenso"
    [ ! -e "$work/other-$package/etc/brenso/uplink.key" ] || fail "$package postinst made a key"
  done
else
  echo "no brenso_keygen in this build: the postinst's key not checked"
fi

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
check_usage 2 'usage: brenso_keygen' "$root/usr/bin/brenso_keygen"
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
    sed -e "s|/usr/bin/brenso_|$root/usr/bin/brenso_|g" -e "s|/usr/libexec/|$root/usr/libexec/|g" \
      "$unit" >"$work/units/$(basename "$unit")"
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
