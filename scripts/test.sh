#!/bin/sh
# Builds everything and runs every test: native (g++), then the Windows build
# (MinGW-w64) with its tests and the plug-in DLLs under Wine.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset native
cmake --build --preset native
ctest --preset native

cmake --preset windows
cmake --build --preset windows
ctest --preset windows

# The installed SDK, used from outside this tree as a plug-in author does.
scripts/sdk-test.sh
