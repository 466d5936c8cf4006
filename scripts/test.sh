#!/usr/bin/env bash
# Installs what is needed, builds everything (libraries, programs, tests, benchmarks, fuzz
# targets) and runs the test suite. Usage: scripts/test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# File-system calls outside platform/ miss the path-text conversion: refused before building.
bash scripts/check-fs-calls.sh
jobs=$(nproc)
# ccache may share objects between clones of the repository in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" "$@" | tee build/ctest-summary.log

# The thread-safety tests once more under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=thread \
      -DZV_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target tsan_tests
# G_SLICE=always-malloc: GLib's slice allocator hands memory between threads through its
# magazines under futex locks the sanitizer cannot see; with plain malloc it sees every hand-over.
G_SLICE=always-malloc TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L tsan \
  | tee build-tsan/ctest-summary.log

# Fuzz targets run briefly; long runs are made by hand (bench/README.md).
if [ -x scripts/fuzz-smoke.sh ]; then
  bash scripts/fuzz-smoke.sh 10
fi

# One closing line over both test passes.
count() { sed -n "s/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p" "$1" | tail -n 1; }
read -r failed1 total1 < <(count build/ctest-summary.log) || true
read -r failed2 total2 < <(count build-tsan/ctest-summary.log) || true
failed=$(( ${failed1:-0} + ${failed2:-0} ))
echo "tests: $(( ${total1:-0} + ${total2:-0} - failed )) passed, $failed failed"
