#!/usr/bin/env bash
# Installs what is missing, builds, and runs one update of the real updater in the
# simulated appliance (tests/e2e/appliance), showing each progress record as it is
# written, then the update log, the message file, the syslog lines and the exit status.
# --late-failure shows a failure after the flash update and its rollback instead; other
# arguments replace the updater's command line (for example: -h).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

# The compiler's output matters only when the build fails.
echo "build: building into build/ ..."
log=$(mktemp /tmp/main-job-build.XXXXXX)
trap 'rm -f "$log"' EXIT
if ! bash scripts/build.sh build -- appliance_show >"$log" 2>&1; then
    cat "$log" >&2
    echo "build: failed; the build's output is above" >&2
    exit 1
fi
./build/tests/e2e/appliance_show "$@"
