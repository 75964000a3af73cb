#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
# The build takes half a minute or more and its own output may be silenced by the caller.
echo "building in $build_dir (cmake --build, $(nproc) jobs) ..." >&2
cmake -S "$root" -B "$build_dir" -DBRENSO_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
