#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and end-to-end
# tests, the end-to-end scenarios again against an updater built with AddressSanitizer
# and UndefinedBehaviorSanitizer (label "sanitized"), the unit tests under the same
# sanitizers, and each fuzzer for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

echo "== build and test"
# The sanitizer build first: the label "sanitized" of the main build runs its updater.
bash scripts/build.sh build-asan -DUPDATER_SANITIZE=ON
bash scripts/build.sh build -DUPDATER_SANITIZED_BINARY="$root/build-asan/updater"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
(cd build && ctest --output-on-failure -j"$(nproc)") | tee "$log"

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$(nproc)" -L unit) | tee -a "$log"

echo "== fuzzers"
CC=clang-14 CXX=clang++-14 bash scripts/build.sh build-fuzz -DUPDATER_FUZZ=ON -DUPDATER_TESTS=OFF
for fuzzer in build-fuzz/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    corpus=$(mktemp -d)
    echo "-- $(basename "$fuzzer")"
    "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=0 "$corpus" 2>&1 | tail -n 2
    rm -rf "$corpus"
done

# One closing line for both CTest runs.
awk '/tests failed out of/ { total += $NF; failed += $(NF-5) }
     END { printf "ctest: %d passed, %d failed\n", total - failed, failed }' "$log"
