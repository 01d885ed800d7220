#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when any is missing.
set -euo pipefail
packages=(g++ cmake make pkg-config unixodbc unixodbc-dev odbcinst zlib1g-dev nettle-dev libicu-dev
          libgtest-dev libgmock-dev libbenchmark-dev python3-pyodbc python3-pytest ccache
          libsqliteodbc python3-pandas libedit-dev python3-pexpect)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || true
$sudo apt-get install -y -qq "${missing[@]}"
