#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the program need; with --tests also those that
# testing needs. Further package names may follow. Idempotent: installs only what is missing and updates the
# package lists only then.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libfmt-dev zlib1g-dev libicu-dev libzstd-dev liblz4-dev libstemmer-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev
  libpoppler-cpp-dev libssl-dev
)
# The test programs, the page's tests in Chromium and the window's under a virtual X server.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver
  chromium nodejs curl
)
if [ "${1:-}" = "--tests" ]; then
  packages+=("${test_packages[@]}")
  shift
fi
if [ "$#" -gt 0 ]; then
  packages+=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
