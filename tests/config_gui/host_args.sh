#!/usr/bin/env bash
# The host program's arguments and its display, without a working display: a bad --conf
# folder is named and refused before anything starts, and a display that accepts the
# connection but never answers ends the program with a message instead of holding it.
set -u
host=$1
dir=$(mktemp -d /tmp/zv_tmrconf_args_XXXXXX)
listener=
trap '[ -n "$listener" ] && kill "$listener" 2>/dev/null; rm -rf "$dir"' EXIT
touch "$dir/plain-file"
long=$dir/$(printf 'a%.0s' $(seq 250))
mkdir "$long"
fail=0

# args | expected exit code | text the message must hold
cases=(
  "--conf $dir/missing|5|no such folder"
  "--log --conf $dir/plain-file|5|not a folder"
  "--conf $long|5|too long"
  "--conf|2|usage"
  "--bogus|2|usage"
)
for row in "${cases[@]}"; do
  IFS='|' read -r args want text <<<"$row"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$host" $args 2>&1)
  rc=$?
  if [ "$rc" -ne "$want" ] || [[ $out != *"$text"* ]]; then
    echo "tmrconf $args: exit $rc (want $want), said: $out"
    fail=1
  fi
done
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$host" --conf "" 2>&1)
rc=$?
[ $rc -eq 5 ] || { echo "empty --conf: exit $rc: $out"; fail=1; }
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$host" --conf "$dir/$(printf 'dir\xe2\x9c\x93')" 2>&1)
rc=$?
[ $rc -eq 5 ] && [[ $out == *windows-1251* ]] || { echo "folder name outside windows-1251: exit $rc: $out"; fail=1; }

# A display that does not exist, and one whose name is not a display name.
for display in :6543 bogus; do
  out=$(DISPLAY=$display timeout 20 "$host" --log --conf "$dir" 2>&1)
  rc=$?
  [ $rc -eq 4 ] && [[ $out == *"no display"* ]] || { echo "DISPLAY=$display: exit $rc: $out"; fail=1; }
done

# An X server that takes the connection and says nothing.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8)
held = []
while True:
    c, _ = s.accept(); held.append(c)
' "$port" &
listener=$!
# The listener is ready when it takes a connection (a loaded machine starts python slowly).
for _ in $(seq 100); do
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$port" 2>/dev/null && break
  sleep 0.1
done
display=$((port - 6000))
if [ $display -lt 0 ]; then
  # X display n is port 6000 + n: a lower port cannot stand for one, and the case would not run.
  echo "silent display: port $port is below 6000"
  fail=1
else
  out=$(DISPLAY=127.0.0.1:$display timeout 60 "$host" --log --conf "$dir" 2>&1)
  rc=$?
  if [ $rc -ne 4 ] || [[ $out != *"does not answer"* ]]; then
    echo "silent display: exit $rc (want 4), said: $out"
    fail=1
  fi
fi
[ $fail -eq 0 ] && echo "tmrconf arguments: ok"
exit $fail
