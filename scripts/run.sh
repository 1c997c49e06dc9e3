#!/bin/sh
# Builds everything and shows the plug-ins in the host simulator: their
# registration, a validation run natively and, for the DLLs, under Wine, and
# at the end Vardek against a simulated control unit on a simulated CAN bus.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2

cmake --preset native >/dev/null
cmake --build --preset native
cmake --preset windows >/dev/null
cmake --build --preset windows
cmake/wine-run.sh wineboot --init >/dev/null 2>&1 || true

native=build/native/bin
windows=build/windows/bin
for plugin in crc Sievant Vardek; do
  echo
  echo "=== $plugin.mp64 (Linux) ==="
  "$native/host-simulator" info "$native/$plugin.mp64"
  echo
  "$native/host-simulator" validate "$native/$plugin.mp64"
  echo
  echo "=== $plugin.mp64 (Windows DLL under Wine) ==="
  cmake/wine-run.sh "$windows/host-simulator.exe" validate "$windows/$plugin.mp64"
done

echo
echo "=== crc.mp64: a call by name ==="
"$native/host-simulator" call "$native/crc.mp64" CRC32 --text 123456789

echo
echo "=== Vardek.mp64 (Windows DLL under Wine): the demo scenario ==="
cmake/wine-run.sh "$windows/host-simulator.exe" run "$windows/Vardek.mp64" \
  --scenario scenarios/vardek-demo.txt | tail -n 1

echo
echo "=== crc, Vardek and Sievant side by side in one host (Windows DLLs under Wine) ==="
cmake/wine-run.sh "$windows/host-simulator.exe" run "$windows/crc.mp64" "$windows/Vardek.mp64" \
  "$windows/Sievant.mp64" --scenario scenarios/three-plugins.txt | tail -n 1
echo
echo "=== crc, Vardek and Sievant side by side in one host: versions, checksums, a CRC, a filter ==="
"$native/host-simulator" run "$native/crc.mp64" "$native/Vardek.mp64" "$native/Sievant.mp64" \
  --scenario scenarios/three-plugins.txt
"$native/host-simulator" validate "$native/crc.mp64" "$native/Vardek.mp64" "$native/Sievant.mp64" \
  --include plugins-together

echo
echo "=== Vardek.mp64: version reads by Ctrl+R and by CAN7C1, checksummed frames ==="
"$native/host-simulator" run "$native/Vardek.mp64" --scenario scenarios/vardek-demo.txt \
  --trace build/native/vardek-trace.log
echo "(trace also written to build/native/vardek-trace.log)"
