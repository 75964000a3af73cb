#!/usr/bin/env bash
# Command-line behaviour of the real brenso_sender process: the usage text byte for byte, the
# refusals with their messages and exit statuses. Every case ends before any socket is opened.
set -u
sender=$1
fail=0

# expect NAME STATUS EXPECTED_STDERR -- ARGS...
expect() {
  local name=$1 status=$2 want=$3
  shift 4
  local got rc
  got=$("$sender" "$@" 2>&1 >/dev/null)
  rc=$?
  if [ "$rc" != "$status" ] || [ "$got" != "$want" ]; then
    echo "FAIL $name: status $rc (want $status), stderr:"
    printf '%s\n' "$got"
    echo "wanted:"
    printf '%s\n' "$want"
    fail=1
  else
    echo "ok   $name"
  fi
}

usage=$(cat <<'USAGE'
Usage : 
 brenso_sender <options> auth nsources out_ip out_port in_ip_1 in_port_1 in_ssrc_1 prio_1 .. in_ip_n in_port_n in_ssrc_n prio_n
 -ect n       : ECN capable transport, n = 1 or 2 for ECT(0) or ECT(1), 0 for not-ECT
 -scale val   : Congestion scale factor, range [0.5..1.0], default = 0.9
                 it can be necessary to set scale 1.0 if the LTE modem drops packets
                 already at low congestion levels.
 -delaytarget : Sets a queue delay target (default = 0.1s) 
 -cwvmem      : Sets the memory of the congestion window validation (default 5s), max 60s
                 a larger memory can be beneficial in remote applications where the video input
                 is static for long periods. 
 -maxrate     : Set max rate [kbps], default 8192.
 auth         : User authorization string base64 encoded version of user:password of IP camera
                 use eg. the Linux command 
                 echo -n 'user:password' | base64
 nsources     : Number of sources, min=1, max=6
 out_ip       : remote (BRENSO receiver) IP address
 out_port     : remote (BRENSO receiver) port
 in_ip_1      : IP address for video coder 1 
 in_port_1    : port for RTP media from video coder 1 
 in_ssrc_1    : SSRC (hexadecimal) for RTP media from video coder 1 
 prio_1       : Bitrate priority for video coder 1, range [0.1..1.0] 
 .
 .
 in_ip_n      : IP address for video coder n 
 in_port_n    : port for RTP media from video coder n 
 in_ssrc_n    : SSRC (hexadecimal) for RTP media from video coder n 
 prio_n       : Bitrate priority for video coder n, range [0.1..1.0] 
USAGE
)

# The usage text is compared with its trailing blanks, line by line, including the count.
got=$("$sender" 2>&1 >/dev/null; echo "status=$?")
if [ "$got" != "$usage"$'\n'"status=255" ]; then
  echo "FAIL usage text or status"; diff <(printf '%s\n' "$usage" "status=255") <(printf '%s\n' "$got"); fail=1
else
  echo "ok   usage text, 27 lines, status 255"
fi

# -help: the same 27 lines first, then the options beyond them; status 0.
got=$("$sender" -help 2>&1 >/dev/null; echo "status=$?")
if [ "$(printf '%s\n' "$got" | head -n 27)" != "$usage" ] ||
  ! printf '%s\n' "$got" | grep -q '^ -keepgoing  *: ' || [ "${got##*$'\n'}" != "status=0" ]; then
  echo "FAIL -help text or status:"; printf '%s\n' "$got"; fail=1
else
  echo "ok   -help: the usage text, then the further options, status 0"
fi

cam=(10.0.1.1 30100 1a2b 1.0)
expect "ect 3 before the count" 2 "ect must be 0, 1 or 2 " -- -ect 3 a
expect "cwvmem 61" 2 "cwvmem must be in range [2 .. 60]" -- -cwvmem 61 a 1 10.0.0.2 30000 "${cam[@]}"
expect "cwvmem 1" 2 "cwvmem must be in range [2 .. 60]" -- -cwvmem 1 a 1 10.0.0.2 30000 "${cam[@]}"
# The refused count is followed by a line on the word read as the count.
must="the words after the options must be: auth nsources out_ip out_port, then per camera in_ip in_port in_ssrc prio"
expect "0 cameras" 2 "nsources must be in range [1 .. 6]"$'\n'"argument 2 (\"0\") was read as nsources; $must" -- a 0
expect "7 cameras" 2 "nsources must be in range [1 .. 6]"$'\n'"argument 2 (\"7\") was read as nsources; $must" -- a 7 10.0.0.2
expect "credential and count swapped" 2 "nsources must be in range [1 .. 6]"$'\n'"argument 2 (not shown, it may be the credential) was read as nsources; $must; the credential and the count look swapped (the credential comes first)" -- \
  1 a 10.0.0.2 30000 "${cam[@]}"
expect "14 words for 15" 2 "expected 14 arguments, but see 13 ditto ?" -- \
  -ect 1 -scale 1.0 -maxrate 900 a 1 10.0.0.2 30000 10.0.1.1 30100 1a2b
expect "one word too many" 2 "expected 8 arguments, but see 9 ditto ?" -- \
  a 1 10.0.0.2 30000 "${cam[@]}" extra
expect "option without value" 2 "missing value for option -delaytarget" -- -delaytarget
expect "unknown option" 2 "unknown option in argument 1 (not shown, it may be the credential)" -- \
  -x a 1 10.0.0.2 30000 "${cam[@]}"
expect "receiver address" 2 "out_ip is not a dotted IPv4 address: 10.0.0" -- \
  a 1 10.0.0 30000 "${cam[@]}"
expect "camera address" 2 "in_ip_1 is not a dotted IPv4 address: cam1" -- \
  a 1 10.0.0.2 30000 cam1 30100 1a2b 1.0
expect "missing credential file" 2 \
  "cannot read the credential file /nonexistent/brenso-auth: No such file or directory" -- \
  @/nonexistent/brenso-auth 1 10.0.0.2 30000 "${cam[@]}"

exit $fail
