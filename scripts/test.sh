#!/usr/bin/env bash
# All tests: install; run each fuzz target for a bounded time; build the
# thread tests under TSan and run them; build everything under ASan+UBSan and
# run every test (last, so its summary closes the output). Exits non-zero on
# any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
[ "${QTL_SKIP_INSTALL:-0}" = 1 ] || "$root/scripts/install-deps.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Test inputs from outside the repository: the GenApi schema sits in the
# team's shared folder, which CI lays beside the clone. Tests whose input is
# missing skip with a line saying where to put it; under CI=true they fail.
export QTL_GENAPI_DIR=${QTL_GENAPI_DIR:-$root/../shared/genapi}
echo "GenApi schema folder: $QTL_GENAPI_DIR"

echo "== Fuzz targets (bounded)"
CC=clang CXX=clang++ BUILD_TARGET=fuzz_all "$root/scripts/build.sh" "$root/build-fuzz" \
  -DCMAKE_BUILD_TYPE=Debug -DQTL_BUILD_FUZZ=ON -DQTL_BUILD_TESTS=OFF -DQTL_BUILD_BENCH=OFF
shopt -s nullglob
# One target per processor at a time (each runs on one thread); the results
# are shown in order once all have run.
fuzz_one() {
  local f=$1 name seeds work
  name=$(basename "$f")
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  work="$root/build-fuzz/corpus-$name"
  mkdir -p "$work"
  rm -f "$work.rc"
  set +e
  "$f" -max_total_time="${QTL_FUZZ_SECONDS:-30}" -rss_limit_mb=2048 -print_final_stats=0 "$work" \
    $( [ -d "$seeds" ] && echo "$seeds" ) > "$work.log" 2>&1
  echo $? > "$work.rc"
}
targets=()
for f in "$root"/build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] && [ -f "$f" ] || continue
  targets+=("$f")
  fuzz_one "$f" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait
failed=0
for f in "${targets[@]}"; do
  name=$(basename "$f")
  work="$root/build-fuzz/corpus-$name"
  echo "-- $name"
  tail -n 2 "$work.log"
  if [ "$(cat "$work.rc" 2>/dev/null)" != 0 ]; then
    tail -n 60 "$work.log"; echo "fuzz target $name failed"; failed=1
  fi
done
[ $failed = 0 ] || exit 1

echo "== TSan build (thread tests)"
"$root/scripts/build.sh" "$root/build-tsan" -DQTL_GENAPI_DIR="$QTL_GENAPI_DIR" -DCMAKE_BUILD_TYPE=Debug -DQTL_SANITIZE=thread -DQTL_BUILD_BENCH=OFF
(cd "$root/build-tsan" && ctest --output-on-failure -j "$jobs" --timeout 600 -L threads --no-tests=ignore)

echo "== ASan+UBSan build (all tests)"
"$root/scripts/build.sh" "$root/build-asan" -DQTL_GENAPI_DIR="$QTL_GENAPI_DIR" -DCMAKE_BUILD_TYPE=Debug -DQTL_SANITIZE=address
cd "$root/build-asan" && ctest --output-on-failure -j "$jobs" --timeout 600
