#!/usr/bin/env bash
# The whole chain on one machine, as root:
#   emulated cameras -> brenso_sender -> emulated LTE uplink -> brenso_receiver -> stream sinks
# Installs missing packages and builds (unless --no-build), then runs scripts/e2e.py with the same
# arguments; --help lists them. Environment: BUILD_DIR, PROGRAM_BUILD_DIR (see --help).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The Debian interpreter: the report's plot needs its python3-matplotlib package.
py=/usr/bin/python3

build=1
for a in "$@"; do
  case $a in
    --) break ;;
    --no-build) build=0 ;;
    -h | --help) build=0 ;;
  esac
done
if [ "$build" -eq 1 ]; then
  "$root/scripts/install-deps.sh" || { echo "e2e: installing packages failed" >&2; exit 2; }
  export BUILD_DIR=${BUILD_DIR:-$root/build}
  "$root/scripts/build.sh" >/dev/null ||
    { echo "e2e: the build failed (run scripts/build.sh to see why)" >&2; exit 2; }
fi
[ -x "$py" ] || py=python3
exec "$py" "$root/scripts/e2e.py" "$@"
