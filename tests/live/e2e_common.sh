#!/usr/bin/env bash
# Sourced by the end-to-end live tests, which run scripts/e2e.sh and then check its run folder,
# and by the live tests that start the programs themselves (live_wait_line).

# e2e_skip_unless_ready NAME BUILD: exits with success and a SKIPPED line when the run cannot
# happen here (no root, or the programs are not built).
e2e_skip_unless_ready() {
  local name=$1 build=$2 b
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED $name: needs root (network namespaces, TUN devices)"
    exit 0
  fi
  for b in src/brenso_sender src/brenso_receiver; do
    if [ ! -x "${PROGRAM_BUILD_DIR:-$build}/$b" ]; then
      echo "SKIPPED $name: $b is not built"
      exit 0
    fi
  done
}

# e2e_python: the interpreter for the checks (the system one where there is one).
e2e_python() {
  if [ -x /usr/bin/python3 ]; then echo /usr/bin/python3; else echo python3; fi
}

# e2e_namespaces_gone OUT: fails when a namespace of the run in OUT is still there.
e2e_namespaces_gone() {
  local ns
  for ns in $(sed -n 's/^namespaces=//p' "$1/run.txt"); do
    if ip netns list | grep -qw "$ns"; then
      echo "namespace $ns left behind" >&2
      return 1
    fi
  done
}

# live_wait_line FILE REGEX SECONDS: waits until a line of FILE matches REGEX (grep -E), for at
# most SECONDS; fails after saying what it waited for. A program started in the background is
# ready once it says so, not after a fixed sleep, which a loaded machine may outlast.
live_wait_line() {
  local file=$1 regex=$2 i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -Eq "$regex" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  grep -Eq "$regex" "$file" 2>/dev/null && return 0
  echo "no line matching '$regex' in $file within $3 s" >&2
  return 1
}
