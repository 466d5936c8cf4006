#!/usr/bin/env bash
# Builds the gateway and starts it with the sample configuration in config/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=OFF \
      -DZV_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target tmrdrq
export TMRDRQ_CONF="${TMRDRQ_CONF:-$PWD/config}"
exec build/gateway/tmrdrq "$@"
