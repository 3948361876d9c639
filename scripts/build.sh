#!/usr/bin/env bash
# build.sh DIR [cmake options...] [-- targets...]: configure and build into DIR, which is
# taken relative to the current directory unless it is absolute; every target, or only
# those named after "--".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: build.sh DIR [cmake options...] [-- targets...]}
shift
options=()
while (($#)) && [[ $1 != -- ]]; do
    options+=("$1")
    shift
done
targets=()
if (($#)); then
    shift
    targets=(--target "$@")
fi
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
