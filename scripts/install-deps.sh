#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the end-to-end run need,
# but only those that are missing, so a second run is quick and needs no network.
set -euo pipefail
packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 procps python3 python3-matplotlib libjs-dygraphs python3-selenium chromium chromium-driver ffmpeg gir1.2-gst-rtsp-server-1.0)
# Real H.264 video (camera_emulator --real-video, video_sink): the build leaves those parts out
# when these are missing, and their tests skip.
packages+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav)
# Further packages can be asked for by callers: install-deps.sh extra1 extra2
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
