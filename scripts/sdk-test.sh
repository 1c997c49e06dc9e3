#!/bin/sh
# The SDK as a plug-in author gets it, by the README's steps: builds the SDK
# alone (the sdk presets) natively and for Windows, installs each into a
# folder of its own, copies the template project out of this tree, and builds
# and tests it against each, the Windows one under Wine; natively also its
# coverage build. A second plug-in shares the template's host in one test.
set -eu
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset sdk && cmake --build --preset sdk
cmake --install build/sdk --prefix "$work/mp64-sdk"
cmake --preset sdk-windows && cmake --build --preset sdk-windows
cmake --install build/sdk-windows --prefix "$work/mp64-sdk-windows"
cp -r examples/pulse "$work/pulse"
cd "$work/pulse"
# A second plug-in sharing Pulse's host, as an author with several declares it
# (the same sources: its variables and shortcut are shared, so validation warns).
cat >>CMakeLists.txt <<'END'
mp64_add_plugin(PulseTwin pulse.cpp)
mp64_generate_messages(PulseTwin pulse.dbc)
mp64_add_validation_test(Pulse NAME validate_pulse_with_twin ITERATIONS 20 WITH PulseTwin)
END

cmake -S . -B build -G Ninja -DCMAKE_PREFIX_PATH="$work/mp64-sdk"
cmake --build build
ctest --test-dir build --output-on-failure

# Coverage, a build of its own: every test again, one report and one summary line.
cmake -S . -B build-coverage -G Ninja -DCMAKE_PREFIX_PATH="$work/mp64-sdk" -DMP64_COVERAGE=ON
cmake --build build-coverage
status=0
cmake --build build-coverage --target coverage >coverage.log 2>&1 || status=$?
cat coverage.log
[ "$status" -eq 0 ]
grep -q "^coverage: lines [0-9.]*% ([0-9]* of [0-9]*), functions" coverage.log
test -s build-coverage/coverage/index.html

cmake -S . -B build-windows -G Ninja \
  --toolchain "$work/mp64-sdk-windows/lib/cmake/mp64/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$work/mp64-sdk-windows"
cmake --build build-windows
ctest --test-dir build-windows --output-on-failure
echo "SDK: the template builds and passes its tests natively and for Windows"
