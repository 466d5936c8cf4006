#!/usr/bin/env bash
# Prints which gateway folders include headers from which other gateway folders, and checks
# that no folder reaches up into a folder above it.
#
# Units (lowest first): core/shared (the zvcoreshared library the configuration module links
# too), store (message files, side files, the mailbox registry, the outbound queue), core,
# backends (the clients and their sessions in backends/sess), servers/smtp, servers/imap, and
# program: core/main.cpp, the program's entry, built apart from the gateway library.
# Each row counts the #include "..." lines of one unit's files that resolve to a file of
# another unit; includes from outside gateway/ (platform, common, ZDMS) are not counted.
#
# Usage: scripts/include-matrix.sh [--check]
#   --check  prints nothing on success; exits 1 when the store includes from a unit above it
#            (core, backends or servers), listing the offending lines.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
[[ "${1:-}" == "--check" ]] && check=1

units=(core/shared store core backends servers/smtp servers/imap program)

unit_of() {
  case "$1" in
    gateway/core/main.cpp) echo program ;;
    gateway/core/shared/*) echo core/shared ;;
    gateway/store/* | gateway/servers/store/*) echo store ;;
    gateway/core/*) echo core ;;
    gateway/backends/*) echo backends ;;
    gateway/servers/smtp/*) echo servers/smtp ;;
    gateway/servers/imap/*) echo servers/imap ;;
    *) echo other ;;
  esac
}

# One line "from-unit to-unit file:line" per include that resolves to a gateway file.
edges() {
  local file dir line inc target
  while IFS= read -r file; do
    dir=$(dirname "$file")
    while IFS= read -r line; do
      inc=${line#*\"}
      inc=${inc%%\"*}
      target=
      for cand in "$dir/$inc" "gateway/$inc" "gateway/core/shared/$inc"; do
        if [[ -f "$cand" ]]; then
          target=$(realpath --relative-to=. "$cand")
          break
        fi
      done
      [[ -n "$target" ]] || continue
      echo "$(unit_of "$file") $(unit_of "$target") $file: #include \"$inc\""
    done < <(grep -h '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find gateway -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
}

all_edges=$(edges)

if ((check)); then
  bad=$(awk '$1 == "store" && ($2 == "core" || $2 == "backends" || $2 ~ /^servers/)' \
        <<<"$all_edges" | cut -d' ' -f3-)
  if [[ -n "$bad" ]]; then
    echo "include-matrix: the store includes from a folder above it:" >&2
    echo "$bad" >&2
    exit 1
  fi
  exit 0
fi

printf '%-14s' 'from \ to'
for u in "${units[@]}"; do printf '%14s' "$u"; done
echo
for from in "${units[@]}"; do
  printf '%-14s' "$from"
  for to in "${units[@]}"; do
    if [[ "$from" == "$to" ]]; then
      printf '%14s' '.'
      continue
    fi
    n=$(awk -v f="$from" -v t="$to" '$1 == f && $2 == t' <<<"$all_edges" | wc -l)
    printf '%14s' "$n"
  done
  echo
done
echo "Rows include from columns; units are listed lowest first, so a count right of the"
echo "diagonal is an include reaching up into a higher unit."
