#!/usr/bin/env bash
# Runs one fuzz target with libFuzzer for a while:  scripts/fuzz.sh TARGET SECONDS [LIBFUZZER ARGS...]
#   TARGET: controller, receiver, sender_intake, sender_options, receiver_options, link_parsers,
#           camera_http, secure_open, scenario (fuzz/CMakeLists.txt)
# Builds the clang fuzz build in build-fuzz/ (BUILD_DIR to change; FUZZ_CMAKE_ARGS are added when
# that folder is first configured, e.g. -DBRENSO_FUZZ_REPORT_ONLY=float-cast-overflow), starts from the target's seed
# corpus fuzz/corpus/TARGET and writes what it finds to build-fuzz/corpus-TARGET (new inputs) and
# build-fuzz/crash-TARGET/ (crashes). A crash input belongs in fuzz/corpus/TARGET once the fault
# is mended, so that ctest -L fuzz replays it from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [LIBFUZZER ARGS...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
build=${BUILD_DIR:-$root/build-fuzz}
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed (apt-get install clang libclang-rt-14-dev)" >&2
  exit 1
fi
# Several runs may start at once: one build at a time.
(
  flock 9
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DBRENSO_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo ${FUZZ_CMAKE_ARGS:-} >/dev/null
  fi
  cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target "fuzz_$target" >/dev/null
) 9>"$root/.fuzz-build.lock"
seeds="$root/fuzz/corpus/$target"
[ -d "$seeds" ] || { echo "fuzz.sh: no corpus folder $seeds" >&2; exit 2; }
work="$build/corpus-$target"
crashes="$build/crash-$target"
mkdir -p "$work" "$crashes"
# Inputs up to 10000 bytes: room for an over-long HTTP head (8192 bytes) and a few dozen camera
# datagrams; longer ones only slow the search down.
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=10000 \
  -artifact_prefix="$crashes/" "$@" "$work" "$seeds"
