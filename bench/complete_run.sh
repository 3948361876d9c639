#!/usr/bin/env bash
# The complete update run in the simulated appliance against a shell script doing the
# same copies, decompression and checksums on the same scene, side by side, then the
# delay from the decompressor's end to the staging noticing it against a blind
# one-second sleep. Needs root (the appliance) and a build in build/. ROUNDS (default 5)
# sets the rounds of the complete run; more steady the medians on a busy machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DUPDATER_BENCH=ON >/dev/null
cmake --build "$root/build" -j2 --target complete_run_bench bench_stage_wait >/dev/null
"$root/build/tests/e2e/complete_run_bench" "${ROUNDS:-5}"
"$root/build/bench/bench_stage_wait"
