#!/usr/bin/env bash
# One command for the whole test suite on a fresh clone: installs missing packages,
# builds, then runs the fast unit suite, the fuzz corpora and (as root) the live suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$BUILD_DIR"
ctest --output-on-failure -L unit -j "$(nproc)"
# Every input the fuzz targets ever found, replayed by plain builds of the targets.
ctest --output-on-failure -L fuzz -j "$(nproc)"
if [ "$(id -u)" -eq 0 ]; then
  ctest --output-on-failure -L live
else
  echo "live tests skipped: they need root (network namespaces)" >&2
fi
