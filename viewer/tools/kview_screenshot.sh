#!/usr/bin/env bash
# Screenshot of a kview program as a user sees it, on a private Xvfb display.
#
#   viewer/tools/kview_screenshot.sh PROGRAM RAW OUTPUT.png
#       one of the nineteen: opens RAW through File > Open and the file dialog (the result
#       files land in RAW's folder) and saves the window;
#   viewer/tools/kview_screenshot.sh --browser OUTPUT.png [KVIEW ARGUMENTS...]
#       the kview browser: starts build/bin/kview with the arguments (say --config NAME and
#       the coil files of one scan) and saves its window.
#
# Needs Debian's xvfb, xdotool and imagemagick (import): scripts/bootstrap --screenshot-tools
# installs them.
set -euo pipefail
usage="usage: $0 PROGRAM RAW OUTPUT.png | $0 --browser OUTPUT.png [KVIEW ARGUMENTS...]"
if [ "${1:-}" = "--browser" ]; then
  [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
  mode=browser
  output=$(realpath -m "$2")
  shift 2
  program=$(realpath "$(dirname "$0")/../../build/bin/kview")
  title="^kview - "  # the main window once a scan is open
  screen=1400x760x24
else
  [ $# -eq 3 ] || { echo "$usage" >&2; exit 2; }
  mode=program
  program=$(realpath "$1")
  raw=$(realpath "$2")
  output=$(realpath -m "$3")
  title="Image reconstruction and display"
  screen=800x700x24
fi
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
viewer_pid=""
trap 'kill $viewer_pid "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY=$display
sleep 1
if [ "$mode" = browser ]; then
  "$program" "$@" >/dev/null 2>&1 &
else
  (cd "$(dirname "$raw")" && exec "$program") >/dev/null 2>&1 &
fi
viewer_pid=$!

window=""
for _ in $(seq 50); do
  window=$(xdotool search --name "$title" 2>/dev/null | head -1) && break
  sleep 0.2
done
[ -n "$window" ] || { echo "$0: the window did not appear" >&2; exit 1; }

if [ "$mode" = program ]; then
  xdotool mousemove 20 10 click 1   # the File menu, top left without a window manager
  sleep 0.5
  xdotool key Down Return           # Open
  sleep 1.5
  xdotool type --delay 10 "$raw"
  xdotool key Return
else
  # No window manager: give the window the whole screen, then point at a pixel so that the
  # status bar shows its readout.
  width=${screen%%x*} rest=${screen#*x}
  xdotool windowmove "$window" 0 0
  xdotool windowsize "$window" "$width" "${rest%%x*}"
  sleep 1
  xdotool mousemove 330 330
fi
sleep 2
import -window "$window" "$output"
echo "$output"
