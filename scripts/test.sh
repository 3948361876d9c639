#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and end-to-end
# tests, the end-to-end scenarios again against an updater built with AddressSanitizer
# and UndefinedBehaviorSanitizer (label "sanitized"), the unit tests under the same
# sanitizers, and each fuzzer for a bounded time (FUZZ_SECONDS, default 30).
# Each phase ends with a line that gives its time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
started=$SECONDS
phase_start=$SECONDS
phase_done() {
    echo "-- $1: $((SECONDS - phase_start)) s"
    phase_start=$SECONDS
}

# A build shows the compiler's output only when it fails.
build() {
    if ! bash scripts/build.sh "$@" >"$scratch/build.log" 2>&1; then
        cat "$scratch/build.log" >&2
        echo "build of $1 failed; its output is above" >&2
        exit 1
    fi
}

echo "== builds"
# The sanitizer tree first: the label "sanitized" of the main tree runs its updater. It
# builds the program and the unit tests; the scenarios run from the main tree.
build build-asan -DUPDATER_SANITIZE=ON -DUPDATER_E2E=OFF
phase_done "sanitizer build"
build build -DUPDATER_SANITIZED_BINARY="$root/build-asan/updater"
phase_done "main build"

echo "== unit and end-to-end tests, and the scenarios against the sanitizer build"
# The scenarios spend much of their time on loop devices, mounts and child processes
# rather than on the processor, so more run at once than there are cores.
(cd build && ctest --output-on-failure -j"$(($(nproc) * 4))") | tee "$scratch/ctest.log"
phase_done "tests"

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$(($(nproc) * 2))" -L unit) | tee -a "$scratch/ctest.log"
phase_done "sanitized unit tests"

echo "== fuzzers"
CC=clang-14 CXX=clang++-14 build build-fuzz -DUPDATER_FUZZ=ON -DUPDATER_TESTS=OFF
phase_done "fuzzer build"
# One fuzzer per core, each for its full time; a finding fails the run.
fuzz_one() {
    local fuzzer=$1 corpus
    corpus=$(mktemp -d)
    "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=0 "$corpus" \
        >"$corpus.log" 2>&1
    local status=$?
    { echo "-- $(basename "$fuzzer")"; tail -n 2 "$corpus.log"; } | flock "$scratch" cat
    ((status == 0)) || cat "$corpus.log" >&2
    rm -rf "$corpus" "$corpus.log"
    return "$status"
}
export -f fuzz_one
export scratch FUZZ_SECONDS
find build-fuzz/fuzz -maxdepth 1 -name 'fuzz_*' -type f -executable -print0 |
    xargs -0 -r -n1 -P"$(nproc)" bash -c 'fuzz_one "$1"' fuzz_one
phase_done "fuzzers"

# One closing line for both CTest runs.
awk '/tests failed out of/ { total += $NF; failed += $(NF-5) }
     END { printf "ctest: %d passed, %d failed\n", total - failed, failed }' "$scratch/ctest.log"
echo "all tests: $((SECONDS - started)) s"
