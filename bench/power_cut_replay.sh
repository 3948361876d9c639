#!/usr/bin/env bash
# power_cut_replay.sh [BUILD_DIR] [--max-points N] [--explain]: records the flash update's writes to
# the boot partition through the appliance's fault layer, cuts the power after each of
# them (or an even sample of at least 200), and prints for each cut image whether fsck
# finds it clean, whether it mounts, what each boot file holds, and whether a second run
# of the update recovers it, with the figures of the table (--explain: then what each
# re-run that did not recover did). Two tables: a boot partition with room for a new
# image beside its old one, and one too small for that (the install copies in place);
# a summary line of both ends the output. Needs root, like the appliance.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
shift || true
cmake --build "$root/$build" -j2 --target appliance_power_cut >/dev/null
exec "$root/$build/tests/e2e/appliance_power_cut" "$@"
