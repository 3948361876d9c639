#!/usr/bin/env bash
# Installs what building, testing and the simulated appliance need on Debian 12 (run as root).
set -euo pipefail
packages=(
    build-essential cmake pkg-config clang-14 libclang-rt-14-dev clang-format
    libjson-c-dev libicu-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
    util-linux mount fdisk e2fsprogs dosfstools mtools xz-utils rsync sed grep coreutils
    strace iproute2 jq procps psmisc fuse3 libfuse3-dev python3 postgresql
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
