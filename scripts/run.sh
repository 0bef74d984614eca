#!/usr/bin/env bash
# Installs what is missing, builds Larkspan (release) and runs it next to a local demo FTP
# server: 127.0.0.1, port 2121 (LARKSPAN_DEMO_PORT to change it), user "demo", password "demo".
# The site manager lists the server as the profile "Demo". The server stops when Larkspan ends.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/release-build.sh

# Nothing is installed or built for a user who cannot see the window.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Larkspan needs a graphical display (X11 or Wayland); none was found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
    exit 1
fi

scripts/deps.sh run

# The build scripts/test.sh makes too: same folder, same options.
cmake -S . -B "$release_dir" "${release_options[@]}"
cmake --build "$release_dir" --target larkspan larkspan-saveprofile

port=${LARKSPAN_DEMO_PORT:-2121}
port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}
if port_in_use; then
    echo "Port $port on 127.0.0.1 is already in use, so the demo FTP server cannot start. Stop the program that uses it and try again." >&2
    exit 1
fi

cache="${XDG_CACHE_HOME:-$HOME/.cache}/larkspan"
mkdir -p "$cache"
log="$cache/demo-server.log"
/usr/bin/python3 scripts/demo-server.py --port "$port" --exit-with-parent >"$log" 2>&1 &
server=$!
stop_server() {
    if [ -n "$server" ]; then
        kill -TERM "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
        server=
    fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM HUP

# Wait (at most 10 s) until the server listens, or report why it did not start.
for _ in $(seq 100); do
    grep -q '^READY ' "$log" && break
    if ! kill -0 "$server" 2>/dev/null; then
        status=0
        wait "$server" || status=$?
        server=
        if [ "$status" -eq 3 ]; then
            echo "Port $port on 127.0.0.1 is already in use, so the demo FTP server cannot start. Stop the program that uses it and try again." >&2
        else
            echo "The demo FTP server did not start (exit status $status); see $log" >&2
        fi
        exit 1
    fi
    sleep 0.1
done
if ! grep -q '^READY ' "$log"; then
    echo "The demo FTP server did not start within 10 seconds; see $log" >&2
    exit 1
fi

# The "Demo" site profile, written afresh each time so that it always matches this server: in
# the folder the site manager reads, the password protected with this user's key.
if profile=$(printf '%s\n' demo | "$release_dir/src/larkspan-saveprofile" Demo 127.0.0.1 "$port" demo); then
    echo "Site profile \"Demo\" for the demo server: $profile"
else
    echo "The site profile \"Demo\" could not be written; connect from the quick-connect strip instead." >&2
fi

echo "Demo FTP server on 127.0.0.1 port $port: user demo, password demo (log: $log)"
status=0
"$release_dir/src/larkspan" || status=$?
exit "$status"
