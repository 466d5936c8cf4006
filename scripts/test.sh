#!/usr/bin/env bash
# Installs what is needed, builds everything (libraries, programs, tests, benchmarks, fuzz
# targets) and runs the test suite. Usage: scripts/test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" "$@"

# The thread-safety tests once more under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=thread \
      -DZV_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target tsan_tests
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L tsan

# Fuzz targets run briefly; long runs are made by hand (bench/README.md).
if [ -x scripts/fuzz-smoke.sh ]; then
  bash scripts/fuzz-smoke.sh 10
fi
