#!/usr/bin/env bash
# The main job: install, build (release), start the emulated sensor on
# 127.0.0.2, let the demo consumer open it through QuelmarTL.cti by direct
# probe and stream scans from it (saved as .gendc files under
# build-release/scans), then stop the emulator.
#   QTL_DEMO_ADDRESS  the sensor's loopback address (127.0.0.2)
#   QTL_DEMO_SCANS    scans to stream (20)
#   QTL_DEMO_SIZE     scan size (1280x1024)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${QTL_SKIP_INSTALL:-0}" = 1 ] || "$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DQTL_BUILD_TESTS=OFF -DQTL_BUILD_BENCH=OFF
cd "$root/build-release"

address=${QTL_DEMO_ADDRESS:-127.0.0.2}
scans=${QTL_DEMO_SCANS:-20}
size=${QTL_DEMO_SIZE:-1280x1024}
out="$root/build-release/scans"
log="$root/build-release/sensor-emulator.log"

./tools/sensor-emulator/sensor-emulator --sensor --address "$address" --scene "$size" > "$log" 2>&1 &
emulator=$!
stop_emulator() {
  kill -TERM "$emulator" 2>/dev/null || true
  wait "$emulator" 2>/dev/null || true
}
trap stop_emulator EXIT

# The emulator prints one line once its ports are open.
for _ in $(seq 1 300); do
  grep -q "sensor on" "$log" && break
  if ! kill -0 "$emulator" 2>/dev/null; then
    cat "$log" >&2
    echo "the sensor emulator did not start on $address (is another one running there?)" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q "sensor on" "$log" || { cat "$log" >&2; echo "the sensor emulator did not report its ports" >&2; exit 1; }
cat "$log"

rm -rf "$out"
./tools/consumer/qtl-consumer --ip "$address" --scans "$scans" --out "$out" ./QuelmarTL.cti
