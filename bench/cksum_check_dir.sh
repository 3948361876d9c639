#!/usr/bin/env bash
# cksum_check_dir against the shell-loop floor, side by side in one run (as root):
#   bash scripts/build.sh build-bench -DUPDATER_BENCH=ON && bash bench/cksum_check_dir.sh
# Prints the median wall-clock time and CPU time (the process and the tools it
# runs) of each, and their ratios (goal: at most 1.1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build-bench/bench/bench_cksum_check_dir}
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$binary" --benchmark_repetitions="${REPETITIONS:-7}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$json" --benchmark_out_format=json
python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
medians = [r for r in runs if r.get("aggregate_name") == "median"]
for measure in ("real_time", "cpu_ms"):
    median = {r["run_name"].split("/")[0]: r[measure] for r in medians}
    checker, floor = median["BM_CksumCheckDir"], median["BM_CksumShellLoop"]
    print("median %s: cksum_check_dir %.1f ms, shell loop %.1f ms, ratio %.3f"
          % (measure, checker, floor, checker / floor))
PY
