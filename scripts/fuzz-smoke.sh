#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz (only they and the libraries they link)
# and runs each for a short, bounded time. Usage: scripts/fuzz-smoke.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
jobs=${FUZZ_JOBS:-4}
build=build-fuzz
san="-fsanitize=address,fuzzer-no-link -shared-libsan -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="-shared-libsan" -DCMAKE_SHARED_LINKER_FLAGS="-shared-libsan"
status=0
# Keep going past a target that does not build, so that the others still run.
cmake --build "$build" -j"$jobs" --target fuzz_targets -- -k 0 || status=1

# The shared sanitizer runtime of the clang that built the targets.
export LD_LIBRARY_PATH="$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# The runtime is a shared library here, loaded after libstdc++: that order is fine.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:verify_asan_link_order=0}"

while read -r target; do
  [ -n "$target" ] || continue
  if [ ! -x "$target" ]; then
    echo "!! $(basename "$target") was not built"
    continue
  fi
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # Seed inputs kept in the tree are read as a second corpus (new inputs go to the first).
  seeds=()
  [ -d "tests/fuzz/seeds/$name" ] && seeds=("tests/fuzz/seeds/$name")
  echo "== $name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/$name-" "$corpus" "${seeds[@]}" >"$build/$name.log" 2>&1; then
    echo "!! $name failed; see $build/$name.log"
    tail -40 "$build/$name.log"
    status=1
  else
    tail -1 "$build/$name.log"
  fi
done <"$build/fuzz_targets.txt"
exit $status
