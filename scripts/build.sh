#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...] : configure and build with Ninja.
# BUILD_TARGET limits the build to one target.
set -euo pipefail
dir=$1; shift
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
