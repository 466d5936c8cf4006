#!/usr/bin/env bash
# Usage: check_exports.sh libzcom.so zcom.map
# Fails when a required export is missing, when an exported name lies outside the global
# patterns of the version script, or when a C++ (mangled) name is exported.
set -euo pipefail
lib=$1
map=$2

exports=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
if [ -z "$exports" ]; then
  echo "no exports found in $lib"
  exit 1
fi

status=0
required="ZMSTACK_Write ZMSTACK_WriteEx ZMSTACK_Read ZMSTACK_Clear ZMSTACK_Out
  RXWriteError RXReadError RXClearError RXPrintError ZMEM_alloc ZMEM_realloc ZMEM_free
  ZCOM_strdup GetLangID UnixTimeToFileTime UnixTimeToSystemTime FileTimeToUnixTime
  ZCOM_SetMessageBoxHook ZCOM_MessageBox ZCOM_SetEventLogHook"
for name in $required; do
  if ! grep -qx "$name" <<<"$exports"; then
    echo "missing export: $name"
    status=1
  fi
done

# Global patterns of the version script (between "global:" and "local:") as one regex.
patterns=$(sed -n '/global:/,/local:/p' "$map" | sed -e 's/global://' -e 's/local:.*//' |
           tr ';' '\n' | tr -d ' \t' | grep -v '^$')
regex=$(sed -e 's/\*/.*/g' -e 's/^/^/' -e 's/$/$/' <<<"$patterns" | paste -sd'|')
while read -r name; do
  if [[ $name == _Z* ]]; then
    echo "C++ symbol exported: $name"
    status=1
  elif ! grep -Eq "$regex" <<<"$name"; then
    echo "export outside the version script: $name"
    status=1
  fi
done <<<"$exports"

[ $status -eq 0 ] && echo "$(wc -l <<<"$exports") exports checked"
exit $status
