#!/usr/bin/env bash
# The main job: install, build (release) and run the demo consumer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DQTL_BUILD_TESTS=OFF -DQTL_BUILD_BENCH=OFF
cd "$root/build-release"
./tools/consumer/qtl-consumer ./QuelmarTL.cti
