#!/usr/bin/env bash
# Takes docs/screenshot.png: Larkspan's main window under a virtual X server (Xvfb), connected
# to the demo FTP server from the quick-connect strip, typed in as a user would (xdotool).
# Usage: scripts/screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshot.png}")

if [ -z "${LARKSPAN_IN_XVFB:-}" ]; then
    scripts/deps.sh screenshot
    source scripts/release-build.sh
    cmake -S . -B "$release_dir" "${release_options[@]}" >/dev/null
    cmake --build "$release_dir" --target larkspan
    LARKSPAN_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$out"
fi

work=$(mktemp -d)
server=
app=
finish() {
    [ -n "$app" ] && kill -TERM "$app" 2>/dev/null && wait "$app" 2>/dev/null || true
    [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

# The demo server on a free loopback port, with a fresh sample site.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 scripts/demo-server.py --port "$port" --root "$work/site" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q '^READY ' "$work/server.log" && break
    sleep 0.1
done
grep -q '^READY ' "$work/server.log" || { echo "demo server did not start: $(cat "$work/server.log")" >&2; exit 1; }

# Larkspan in its own empty folder for its data; the splash goes after 1.1 s.
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    build/release/src/larkspan >"$work/larkspan.log" 2>&1 &
app=$!
window=
for _ in $(seq 100); do
    sleep 0.1
    window=$(xdotool search --onlyvisible --name '^Larkspan$' 2>/dev/null | tail -n 1 || true)
    [ -n "$window" ] && [ "$(xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}')" != "492x283" ] && break
    window=
done
[ -n "$window" ] || { echo "Larkspan's main window did not appear: $(cat "$work/larkspan.log")" >&2; exit 1; }
sleep 0.5

# Click into the server box (client x 40..209, y 48..67 below the menu bar), type the strip's
# fields and press Enter.
menubar=$(( $(xdotool getwindowgeometry "$window" | awk -F'[x ]' '/Geometry/ {print $5}') - 456 ))
xdotool mousemove --window "$window" 120 $((menubar + 57)) click 1
xdotool type --delay 20 "127.0.0.1"
xdotool key Tab
xdotool type --delay 20 "demo"
xdotool key Tab
xdotool type --delay 20 "demo"
xdotool key Tab ctrl+a
xdotool type --delay 20 "$port"
xdotool key Return
sleep 3
xdotool mousemove 1000 700

mkdir -p "$(dirname "$out")"
xwd -id "$window" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out"
echo "Saved $out"
