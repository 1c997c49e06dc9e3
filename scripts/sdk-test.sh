#!/bin/sh
# The SDK as a plug-in author gets it: installs the native and the Windows
# builds into folders of their own, copies the template project out of this
# tree, and builds and tests it against each, the Windows one under Wine.
# Expects build/native and build/windows built (scripts/test.sh does that).
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install build/native --prefix "$work/mp64-sdk"
cmake --install build/windows --prefix "$work/mp64-sdk-windows"
cp -r examples/pulse "$work/pulse"
cd "$work/pulse"

cmake -S . -B build -G Ninja -DCMAKE_PREFIX_PATH="$work/mp64-sdk"
cmake --build build
ctest --test-dir build --output-on-failure

cmake -S . -B build-windows -G Ninja \
  --toolchain "$work/mp64-sdk-windows/lib/cmake/mp64/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$work/mp64-sdk-windows"
cmake --build build-windows
ctest --test-dir build-windows --output-on-failure
echo "SDK: the template builds and passes its tests natively and for Windows"
