#!/usr/bin/env bash
# Builds a release build and runs every benchmark program (bench/bench_*.cpp), one after the
# other. Run by hand, not by CI: the FTP benchmarks move several GiB over loopback and need
# about 2 GiB of free disk for a while. bench_wan only says it was skipped here: it needs root and
# a link with delay, and runs through bench/wan.sh.
# Usage: bench/run.sh            (build folder: build/bench, or $BENCH_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh bench

build="${BENCH_BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

benches=()
for source in bench/bench_*.cpp; do
    benches+=("$(basename "$source" .cpp)")
done
cmake --build "$build" --target "${benches[@]}"

status=0
for name in "${benches[@]}"; do
    echo "=== $name"
    if ! "$build/bench/$name"; then
        echo "=== $name failed" >&2
        status=1
    fi
done
exit $status
