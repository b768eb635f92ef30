#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the module need.
# Quick and silent when everything is already there; apt-get update only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format clang-tidy libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc
  libqt6printsupport6 libgl-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libsodium-dev libinih-dev libxxhash-dev libcsv-dev libpq-dev libsqlite3-dev sqlite3 python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  postgresql postgresql-client
  poppler-utils fonts-liberation xvfb xauth openbox xdotool
  qt6-translations-l10n
  openssl libssl-dev
  dpkg-dev binutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0

echo "deps: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
    echo "deps: these packages are missing and there is no root access to install them: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
if ! { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; }; then
  echo "deps: could not install: ${missing[*]}" >&2
  exit 1
fi
# The Debian postgresql package starts a system cluster; the tests run their own, so stop it.
if command -v systemctl >/dev/null 2>&1; then "${sudo[@]}" systemctl stop postgresql >/dev/null 2>&1 || true; fi
