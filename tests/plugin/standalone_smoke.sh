#!/usr/bin/env bash
# Opens the standalone app on a virtual display and checks that its window appears.
set -euo pipefail
app="$1"

work=$(mktemp -d)
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

display=":$(( 90 + RANDOM % 400 ))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

HOME="$work" XDG_CONFIG_HOME="$work/.config" DISPLAY="$display" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

window=$(DISPLAY="$display" timeout 60 xdotool search --sync --onlyvisible --name "THUMPFORGE-Beta" | head -1) || {
    echo "FAIL: no window appeared"; cat "$work/app.log"; exit 1; }
geometry=$(DISPLAY="$display" xdotool getwindowgeometry "$window")
echo "$geometry"
width=$(echo "$geometry" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1/p')
height=$(echo "$geometry" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\2/p')
[ "$width" -ge 844 ] && [ "$height" -ge 524 ] || { echo "FAIL: window ${width}x${height} is smaller than the editor"; exit 1; }
kill -0 "$app_pid" || { echo "FAIL: the app exited"; cat "$work/app.log"; exit 1; }
if [ -n "${THUMPFORGE_SCREENSHOT:-}" ]; then
    DISPLAY="$display" import -window root "$THUMPFORGE_SCREENSHOT" 2>/dev/null || true
fi
echo "Standalone window OK"
