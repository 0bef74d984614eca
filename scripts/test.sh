#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a release build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/release-build.sh
scripts/deps.sh test

jobs=$(nproc)
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== release build =="
# The build scripts/run.sh uses too (scripts/release-build.sh).
run_suite "$release_dir" "${release_options[@]}"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
run_suite build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLARKSPAN_SANITIZE=ON -DLARKSPAN_WERROR=ON
echo "== fuzz targets =="
run_suite build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DLARKSPAN_FUZZ_SECONDS="${LARKSPAN_FUZZ_SECONDS:-60}"
