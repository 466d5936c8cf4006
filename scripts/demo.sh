#!/usr/bin/env bash
# The demo on a fresh Debian 12 machine: installs what is needed, builds the gateway, then
# starts two users' gateways (alice and bob, GOST keys), a loopback Dovecot holding both
# mailboxes and an SMTP service delivering into them, and prints where a mail client should
# connect. Ctrl+C stops everything. Runs as root (Dovecot).
#   scripts/demo.sh             run until Ctrl+C (state in ./demo, or $ZV_DEMO_DIR)
#   scripts/demo.sh --selftest  send one message from alice to bob, read it back, stop
#   scripts/demo.sh --ex        the same two users on MAPI profiles (profile type "EX", made
#                               with mapix-admin) instead of Dovecot and the SMTP service;
#                               --ex --selftest works as above
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tmrdrq mapix-admin
exec /usr/bin/python3 scripts/demo.py build/gateway/tmrdrq "${ZV_DEMO_DIR:-$PWD/demo}" "$@"
