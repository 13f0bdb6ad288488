#!/usr/bin/env bash
# Screenshot of a kview program as a user sees it: starts the program on a private Xvfb
# display, opens RAW through File > Open and the file dialog, and saves the window as PNG.
#
#   viewer/tools/kview_screenshot.sh PROGRAM RAW OUTPUT.png
#
# Needs Debian's xvfb, xdotool and imagemagick (import): scripts/bootstrap --screenshot-tools
# installs them. The result files land in RAW's folder.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PROGRAM RAW OUTPUT.png" >&2; exit 2; }
program=$(realpath "$1")
raw=$(realpath "$2")
output=$(realpath -m "$3")
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$viewer_pid" "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=$display
sleep 1
(cd "$(dirname "$raw")" && exec "$program") >/dev/null 2>&1 &
viewer_pid=$!

window=""
for _ in $(seq 50); do
  window=$(xdotool search --name "Image reconstruction and display" 2>/dev/null | head -1) && break
  sleep 0.2
done
[ -n "$window" ] || { echo "$0: the window did not appear" >&2; exit 1; }

xdotool mousemove 20 10 click 1   # the File menu, top left without a window manager
sleep 0.5
xdotool key Down Return           # Open
sleep 1.5
xdotool type --delay 10 "$raw"
xdotool key Return
sleep 2
import -window "$window" "$output"
echo "$output"
