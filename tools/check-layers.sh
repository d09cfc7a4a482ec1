#!/usr/bin/env bash
# Checks that every `#include "folder/..."` of the tree points at the including file's own layer or one below
# it. The layers, from the bottom up, are written once, here; a source folder that is not among them fails the
# check too, so a new folder must be given its place.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  -h|--help)
    echo "usage: tools/check-layers.sh"
    echo "Fails on an include that climbs a layer (the order is written in this script) and on a source folder"
    echo "that has no place in the order."
    exit 0 ;;
  "") ;;
  *) echo "tools/check-layers.sh: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
esac
cd "$top"

# From the bottom up; each folder may include only itself and the folders before it.
layers=(platform format core kernels pipeline camera models dshow_base pages res dshow sim tools bench tests)

# One pass over the include lines of the tracked sources: file:line:text.
git ls-files -z -- '*.h' '*.hpp' '*.cpp' '*.c' '*.inc' '*.rc' |
  xargs -0 grep -n -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk -v order="${layers[*]}" '
    BEGIN { n = split(order, names, " "); for (i = 1; i <= n; ++i) rank[names[i]] = i; bad = 0 }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
      target = rest; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
      split(file, fparts, "/"); dir = fparts[1]
      if (!(dir in rank)) next                               # reported below
      if (index(target, "/") == 0) next                     # a file of the same folder
      split(target, tparts, "/"); first = tparts[1]
      if (first == "." || first == "..") next                # a path relative to the including file
      if (!(first in rank)) {
        # a path relative to the including file: its folder holds the first component
        fdir = file; sub(/\/[^\/]*$/, "", fdir)
        if ((getline dummy < (fdir "/" target)) >= 0) { close(fdir "/" target); next }
        print "check-layers: " file ":" line ": includes \"" target "\" from outside the layers"; bad = 1; next
      }
      if (rank[first] > rank[dir]) {
        print "check-layers: " file ":" line ": " dir "/ includes \"" target "\", a layer above it"; bad = 1
      }
    }
    END { exit bad }'
status=$?
# Every folder holding sources has its place.
for dir in $(git ls-files -- '*.h' '*.hpp' '*.cpp' '*.c' '*.inc' '*.rc' | awk -F/ 'NF > 1 { print $1 }' | sort -u); do
  case " ${layers[*]} " in
    *" $dir "*) ;;
    *) echo "check-layers: folder \"$dir\" has no place in the layers"; status=1 ;;
  esac
done
if [ $status -ne 0 ]; then
  echo "check-layers: an include climbs a layer or a folder has no place (order: ${layers[*]})"
  exit 1
fi
echo "check-layers: every include stays in its layer or below (${layers[*]})"
