#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Idempotent and non-interactive.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  binutils  # ld -r, objcopy and nm make the image objects (cmake/image_object.sh)
  lld-16  # links the one-image programs with their hot functions together (cmake/Modules.cmake)
  valgrind  # callgrind runs that make cmake/hot_functions.txt (scripts/hot_functions.py)
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libssl-dev openssl libengine-gost-openssl gnutls-bin gostsum
  libgmime-3.0-dev libglib2.0-dev
  libwxgtk3.2-dev xvfb xauth
  nlohmann-json3-dev libgsf-1-dev
  dovecot-imapd dovecot-pop3d
  python3 python3-aiosmtpd python3-cryptography libpython3.11-testsuite
  iproute2 procps curl swaks tmux neomutt isync
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Dovecot is started by the tests themselves with their own configuration; stop the packaged
# instance so that it does not hold ports or state.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet dovecot 2>/dev/null; then
  systemctl stop dovecot || true
fi
exit 0
