#!/usr/bin/env bash
# Installs the Debian packages a build (and, with --tests, the test suite)
# needs, when any is missing. Safe to run again.
set -euo pipefail

packages=(g++ cmake ninja-build make pkgconf zlib1g-dev libbz2-dev libre2-dev python3)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(libgtest-dev p7zip-full libarchive-tools strace unicode-data acl attr)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >&2
