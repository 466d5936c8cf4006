#!/bin/sh
# Links the image object of one of our shared libraries (see zv_image in Modules.cmake).
# Usage: image_object.sh OUT KEEP LD OBJCOPY NM WHOLE_ARCHIVE [ARCHIVE...]
# OUT: the object; KEEP: the file of export patterns, one a line; WHOLE_ARCHIVE: the module's
# own code, every member; ARCHIVE: static libraries it keeps private copies of.
set -eu
out=$1 keep=$2 ld=$3 objcopy=$4 nm=$5 whole=$6
shift 6
"$ld" -r --force-group-allocation -o "$out.all" --whole-archive "$whole" --no-whole-archive \
  --start-group "$@" --end-group
# Inline functions' statics are unique symbols, one per process, which --keep-global-symbols
# leaves global: made weak first so that the module keeps its own copy, as a shared library
# with hidden symbols does.
set --
for sym in $("$nm" --defined-only "$out.all" | awk '$2 == "u" { print $3 }'); do
  set -- "$@" "--weaken-symbol=$sym"
done
"$objcopy" "$@" "$out.all" "$out.weak"
"$objcopy" --wildcard --keep-global-symbols="$keep" "$out.weak" "$out"
rm -f "$out.all" "$out.weak"
