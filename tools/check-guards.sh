#!/usr/bin/env bash
# Checks that Clang's lock analysis sees the need of every contexts' lock the camera object takes: each
# `ContextGuard <name>(helper…)` line of the sources under camera/ is removed on its own, in a copy of its
# source (the work tree is not touched), and the copy gets the syntax-only analysis of
# tools/check-thread-safety.sh (tools/thread-safety-common.sh). A guard whose removal still passes protects
# nothing the compiler knows of: the function it guards reaches a context, or the helper's settings, through
# an operation that does not say REQUIRES(Contexts()), or it reaches none and needs no guard. Each such guard
# is listed, and the run fails.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  -h|--help)
    echo "usage: tools/check-guards.sh [source ...]"
    echo "Removes each ContextGuard line of camera/*.cpp (or of the sources named) on its own, in a copy, and"
    echo "runs clang++ -fsyntax-only -Wthread-safety -Werror on the copy, LUMIVEX_JOBS at once (default: every"
    echo "processor). Lists every guard whose removal the analysis does not catch and fails if there is one."
    echo "Configures build/thread-safety for the compile flags; nothing is compiled."
    exit 0 ;;
  -*) echo "tools/check-guards.sh: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
esac
cd "$top"
jobs=${LUMIVEX_JOBS:-$(nproc)}
started=$SECONDS
. "$top/tools/thread-safety-common.sh"

if [ $# -gt 0 ]; then sources=("$@"); else mapfile -t sources < <(git ls-files -- 'camera/*.cpp'); fi
# The guards: source, line and the function around it (the last line before it that starts a definition at
# the left margin), one per line, tab-separated.
work="$ts_dir/guards"
rm -rf "$work"
mkdir -p "$work"
# The sources as they are now: each copy is made from these, so that an edit meanwhile changes nothing.
mkdir -p "$work/sources"
for f in "${sources[@]}"; do
  cp "$f" "$work/sources/$(printf '%s' "$f" | tr '/' '%')" || exit 1
  awk -v f="$f" '
    /^[A-Za-z_].*\(/ && !/^(static_assert|namespace|template)/ { fn = $0; sub(/\(.*/, "", fn); sub(/.* /, "", fn) }
    /^[[:space:]]*(const[[:space:]]+)?ContextGuard[[:space:]]+[A-Za-z_0-9]+[[:space:]]*[({][[:space:]]*helper/ {
      printf "%s\t%d\t%s\n", f, FNR, fn
    }' "$work/sources/$(printf '%s' "$f" | tr '/' '%')"
done >"$work/guards.txt"
total=$(wc -l <"$work/guards.txt")
[ "$total" -gt 0 ] || { echo "check-guards: no ContextGuard line in ${sources[*]}"; exit 1; }
mapfile -t files < <(cut -f1 "$work/guards.txt" | sort -u)

ts_configure || { echo "check-guards: no compile flags"; exit 1; }
list="$work/sources.txt"
cp "$ts_dir/sources.txt" "$list"
ts_only "$list" "${files[@]}"
[ "$(wc -l <"$list")" -eq "${#files[@]}" ] ||
  { echo "check-guards: not every source is compiled by the linux build: ${files[*]}"; exit 1; }
ts_make_pchs "$list" 1 "$jobs" "$work/pch"

# The sources must pass as they are, or a removal would prove nothing.
export WORK="$work" LIST="$list" TOP="$top"
unchanged() {
  local line
  line=$(grep -F "$TOP/$1"$'\t' "$LIST")
  ts_check_one "$line" "$WORK/$(printf '%s' "$1" | tr '/' '%').log" \
    "$WORK/sources/$(printf '%s' "$1" | tr '/' '%')" || echo "$1"
}
export -f unchanged
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -r -P "$jobs" -n 1 bash -c 'unchanged "$1"' _)
if [ -n "$bad" ]; then
  for f in $bad; do cat "$work/$(printf '%s' "$f" | tr '/' '%').log"; done
  echo "check-guards: these sources fail the lock analysis as they are: $bad"; exit 1
fi
echo "check-guards: $total guards in ${#files[@]} sources, $jobs at once"

# One guard: its source with the guard's line left empty (the other lines keep their numbers), checked in a
# folder of its own; "caught" when the analysis fails the copy.
sweep_one() {
  local file line fn dir
  IFS=$'\t' read -r file line fn <<<"$1"
  dir="$WORK/$(printf '%s' "$file" | tr '/' '%').$line"
  mkdir -p "$dir"
  awk -v n="$line" 'FNR == n { print ""; next } { print }' "$WORK/sources/$(printf '%s' "$file" | tr '/' '%')" \
    >"$dir/$(basename "$file")"
  if ts_check_one "$(grep -F "$TOP/$file"$'\t' "$LIST")" "$dir/analysis.log" "$dir/$(basename "$file")"; then
    echo "missed  $file:$line ($fn)"
  else
    rm -rf "$dir"
    echo "caught  $file:$line ($fn)"
  fi
}
export -f sweep_one
tr '\n' '\0' <"$work/guards.txt" | xargs -0 -r -P "$jobs" -n 1 bash -c 'sweep_one "$1"' _ |
  { n=0; while IFS= read -r r; do n=$((n + 1)); echo "[$n/$total] $r"; done; } | tee "$work/results.txt"

missed=$(grep -c '\] missed ' "$work/results.txt")
echo
if [ "$missed" -gt 0 ]; then
  echo "check-guards: the analysis catches the removal of $((total - missed)) of $total guards; it misses" \
    "$missed ($((SECONDS - started)) s):"
  grep '\] missed ' "$work/results.txt" | sed 's/^\[[0-9/]*\] missed */  /' | sort -t: -k1,1 -k2,2n
  exit 1
fi
echo "check-guards: the analysis catches the removal of each of the $total guards ($((SECONDS - started)) s," \
  "$jobs jobs)"
