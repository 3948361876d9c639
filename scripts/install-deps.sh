#!/usr/bin/env bash
# Installs what building, testing and the simulated appliance need on Debian 12 (run as
# root). Says in one line that all is there, or which packages it installs; apt's own
# output goes to a log that is shown only when the installation fails.
set -euo pipefail
packages=(
    build-essential cmake pkg-config clang-14 libclang-rt-14-dev clang-format
    libjson-c-dev libicu-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
    util-linux mount fdisk e2fsprogs dosfstools mtools xz-utils rsync sed grep coreutils
    strace iproute2 jq procps psmisc fuse3 libfuse3-dev python3 postgresql libfaketime
    groff-base man-db
)
# One query for all: dpkg-query fails for names it has never heard of, which are missing too.
declare -A installed=()
while read -r name; do
    installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null |
    awk '$2 == "ii" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
    [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
    echo "dependencies: all ${#packages[@]} packages installed"
    exit 0
fi

echo "dependencies: installing ${missing[*]}"
log=$(mktemp /tmp/install-deps.XXXXXX)
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1; then
    cat "$log" >&2
    echo "dependencies: apt-get failed; its output is above and in $log" >&2
    exit 1
fi
rm -f "$log"
echo "dependencies: all ${#packages[@]} packages installed"
