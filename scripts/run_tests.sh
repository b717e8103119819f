#!/usr/bin/env bash
# Builds and runs every test: the normal build, the main job
# (scripts/run_demo.sh, on the normal build), the ASan/UBSan build, and the
# tests labelled "concurrency" in the TSan build. Exits non-zero on any
# failure. QORN_JOBS sets the parallel jobs of builds and ctest (default: nproc).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh

jobs=${QORN_JOBS:-$(nproc)}
status=0

build() {  # dir, cmake options..., then "--" and the build targets (optional)
  local dir=$1; shift
  local opts=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S . -B "$dir" "${opts[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
  else
    cmake --build "$dir" -j"$jobs"
  fi
}

echo "=== normal build ==="
build build
(cd build && ctest --output-on-failure -j"$jobs") || status=1

# The main job on the build just made: its targets are already up to date.
echo "=== main job ==="
QORN_JOBS=$jobs bash scripts/run_demo.sh || status=1

echo "=== ASan/UBSan build ==="
build build-asan -DQORN_ASAN=ON -DQORN_BUILD_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs") || status=1

echo "=== TSan build (concurrency) ==="
build build-tsan -DQORN_TSAN=ON -DQORN_BUILD_BENCH=OFF -- concurrency_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" -L concurrency) || status=1

exit $status
