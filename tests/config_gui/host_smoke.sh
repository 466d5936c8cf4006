#!/usr/bin/env bash
# The host program under X: `tmrconf --log --conf DIR` loads the library, makes the log page
# (its first-run save writes the log keys and Setup=0) and waits for the person; the full
# dialog behind a password waits at the prompt and writes nothing. The folder's name has
# Cyrillic letters: the host hands it to the module as the system's path text.
set -u
host=$1
top=$(mktemp -d /tmp/zv_tmrconf_host_XXXXXX)
trap 'rm -rf "$top"' EXIT
export XDG_DATA_HOME=$top/data
dir=$top/Настройки
mkdir "$dir"

timeout 4 "$host" --log --conf "$dir"
rc=$?
[ $rc -eq 124 ] || { echo "tmrconf --log ended by itself (rc $rc)"; exit 1; }
grep -q '^Filename|S=.*/Log/$' "$dir/tmrdrq.cfg" || { echo "log keys not written"; cat "$dir/tmrdrq.cfg"; exit 1; }
grep -q '^Setup|U=0$' "$dir/tmrdrq.cfg" || { echo "Setup not written"; exit 1; }
grep -q 'InputMessageFlags' "$dir/tmrdrq.cfg" && { echo "the log page alone wrote another page's key"; exit 1; }

printf '[TmrSmime]\nHash|B=00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n' \
  > "$dir/tmrdrq.cfg"
before=$(cat "$dir/tmrdrq.cfg")
timeout 4 "$host" --conf "$dir"
rc=$?
[ $rc -eq 124 ] || { echo "tmrconf ended by itself at the password prompt (rc $rc)"; exit 1; }
[ "$(cat "$dir/tmrdrq.cfg")" = "$before" ] || { echo "written before the password"; exit 1; }
# Without --conf: TMRDRQ_CONF, else config/ beside the program, must be a folder too.
out=$(env TMRDRQ_CONF="$top/missing" "$host" --log 2>&1)
rc=$?
[ $rc -eq 5 ] && [[ $out == *"TMRDRQ_CONF"*"no such folder"* ]] || { echo "TMRDRQ_CONF missing: exit $rc: $out"; exit 1; }
cp "$host" "$(dirname "$host")/libtmrconf.so" "$top/"
out=$(env -u TMRDRQ_CONF "$top/$(basename "$host")" --log 2>&1)
rc=$?
[ $rc -eq 5 ] && [[ $out == *"$top/config/"*"--conf"* ]] || { echo "no config/ beside the program: exit $rc: $out"; exit 1; }
echo "tmrconf host: ok"
