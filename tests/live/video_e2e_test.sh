#!/usr/bin/env bash
# One real-video camera over the emulated uplink for 20 s: 4 Mbit/s, then 1 Mbit/s from 10 s.
# The sender's rate is capped at 3072 kbit/s: its target rounds up to the camera's next step, so
# on an uncapped 4 or 5 Mbit/s link it commands 4096 or 6144 and overfills the link, and the first
# half would show the controller's probing instead of the video chain at a steady step.
# Runs scripts/e2e.sh --real-video, then loose checks of the run folder (video_e2e_check.py).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build}
name=video_e2e_capacity_drop
# shellcheck source=tests/live/e2e_common.sh
source "$here/e2e_common.sh"
e2e_skip_unless_ready "$name" "$build"
if [ ! -x "$build/tools/video_sink/video_sink" ]; then
  echo "SKIPPED $name: video_sink is not built; the build needs libgstreamer1.0-dev and" \
    "libgstreamer-plugins-base1.0-dev (scripts/install-deps.sh installs them)"
  exit 77
fi
out=$build/e2e-runs/video_capacity_drop
rm -rf "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '0 up rate=4M\n10 up rate=1M\n' >"$work/schedule"
# The specified sender, as when these checks were set: they are about the video chain (encoder
# tracking of held steps, intact pictures), and the low-delay mode's frame drops and resumes make
# the steps after the drop too short to hold for the tracking check.
args=(--no-build --quiet --real-video --specified --cameras 1 --rate 4M --schedule "$work/schedule"
  --duration 20 --out "$out" -- -maxrate 3072)
echo "running: scripts/e2e.sh ${args[*]}"
bash "$root/scripts/e2e.sh" "${args[@]}"
status=$?
# A pipeline that cannot be built means plugins are missing, not a fault of ours.
if grep -hs "cannot build the" "$out"/camera*.err "$out"/sink.err; then
  echo "SKIPPED $name: GStreamer plugins are missing (x264enc from gstreamer1.0-plugins-ugly," \
    "rtph264pay and rtph264depay from -good, avdec_h264 from gstreamer1.0-libav)"
  exit 77
fi
[ "$status" -eq 0 ] || { echo "e2e.sh ended with status $status (run folder $out)" >&2; exit 1; }
py=$(e2e_python)
"$py" "$here/video_e2e_check.py" "$out" --drop-at 10 || exit 1
e2e_namespaces_gone "$out" || exit 1
exit 0
