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
bash scripts/build.sh build >/dev/null
./build/tests/e2e/appliance_show "$@"
