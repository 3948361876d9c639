#!/usr/bin/env bash
# Installs what is missing, builds, and shows the updater at work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh build >/dev/null
echo "== updater -h"
./build/updater -h || true
