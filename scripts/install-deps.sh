#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when any is missing.
# Runs apt-get only as root; otherwise it names what is missing and goes on.
set -euo pipefail

packages=(cmake make g++ libgtest-dev libbenchmark-dev libgsl-dev clang libomp-dev time bcftools)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (install them as root): ${missing[*]}" >&2
    exit 0
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
