#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a release build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== release build =="
run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_WERROR=ON
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DLARKSPAN_SANITIZE=ON -DLARKSPAN_WERROR=ON
echo "== fuzz targets =="
run_suite build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DLARKSPAN_FUZZ_SECONDS="${LARKSPAN_FUZZ_SECONDS:-60}"
