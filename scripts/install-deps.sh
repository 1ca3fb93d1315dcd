#!/usr/bin/env bash
# Installs the Debian packages a task needs, when any is missing:
#
#   bash scripts/install-deps.sh [demo|test]
#
# demo: what building the programs and mapping the example need; test (the
# default): that and what the tests, the sanitizer and fuzz builds and the
# VCF check need.  Runs apt-get only as root; otherwise it names what is
# missing and goes on.
set -euo pipefail

packages=(cmake make g++ libgsl-dev)
case "${1:-test}" in
    demo) ;;
    test) packages+=(libgtest-dev libbenchmark-dev clang time bcftools) ;;
    *) echo "usage: install-deps.sh [demo|test]" >&2; exit 2 ;;
esac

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
