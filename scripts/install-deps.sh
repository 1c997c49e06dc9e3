#!/bin/sh
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Does nothing when everything is there.
set -eu
packages="cmake ninja-build g++ clang clang-tidy clang-format binutils googletest libgtest-dev
  libbenchmark-dev zlib1g-dev libz-mingw-w64-dev g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 wine64 python3 python3-crccheck python3-canmatrix python3-can
  python3-pytest python3-pytest-xdist python3-distributed can-utils valgrind
  libclang-rt-14-dev libcli11-dev nlohmann-json3-dev chromium gcovr"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
