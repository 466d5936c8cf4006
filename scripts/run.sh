#!/usr/bin/env bash
# Builds the gateway and starts it with the sample configuration in config/ (the local store
# and the logs go to config/store and config/log). Esc or Ctrl+C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tmrdrq
export TMRDRQ_CONF="${TMRDRQ_CONF:-$PWD/config}"
cd "$TMRDRQ_CONF"
exec "$OLDPWD/build/gateway/tmrdrq" "$@"
