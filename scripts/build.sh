#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configure and build into DIR, which is taken relative
# to the current directory unless it is absolute.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: build.sh DIR [cmake options...]}
shift
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
