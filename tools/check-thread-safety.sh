#!/usr/bin/env bash
# Runs Clang's thread-safety analysis over every C++ source of the linux build: a syntax-only pass (no code is
# generated) with -Wthread-safety -Werror, so that a field read or written without the lock that guards it, a
# function called without the lock it requires, or a lock left held fails the run; -Wthread-safety-beta adds
# the order of locks declared with ACQUIRED_BEFORE / ACQUIRED_AFTER. The locks and the attributes
# are in platform/thread_annotations.h and platform/locks.h; g++ and mingw see none of them. The compile
# flags, precompiled headers and the check of a source are tools/thread-safety-common.sh's.
# The include paths and defines are those of the linux build, read from the compile_commands.json of a build
# folder configured (not built) for the check: build/thread-safety.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# A clang build compiles its sources with the same analysis (cmake/Defaults.cmake): --except-built <build folder>
# leaves out every source that folder's compile_commands.json compiles with -Wthread-safety-beta -Werror, so that
# tools/test.sh checks here only what the linux-asan build does not compile (the benchmarks).
built=
while :; do
  case "${1:-}" in
    -h|--help)
      echo "usage: tools/check-thread-safety.sh [--except-built <build folder>] [file ...]"
      echo "Checks the linux build's C++ sources (or only the named ones) with clang++ -fsyntax-only -Wthread-safety"
      echo "-Werror, in parallel (LUMIVEX_JOBS, default: every processor), and fails on any warning. Configures"
      echo "build/thread-safety for the compile flags; nothing is compiled. Needs clang (tools/setup.sh installs it)."
      echo "--except-built leaves out the sources a clang build folder compiles with the same analysis."
      exit 0 ;;
    --except-built)
      [ $# -ge 2 ] && [ -f "$2/compile_commands.json" ] ||
        { echo "tools/check-thread-safety.sh: --except-built needs a configured build folder" >&2; exit 2; }
      built=$(cd "$2" && pwd); shift 2 ;;
    -*) echo "tools/check-thread-safety.sh: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
    *) break ;;
  esac
done
cd "$top"
jobs=${LUMIVEX_JOBS:-$(nproc)}
started=$SECONDS
. "$top/tools/thread-safety-common.sh"
ts_configure || { echo "check-thread-safety: no compile flags"; exit 1; }
dir=$ts_dir
list="$dir/sources.txt"

# Only the sources that reach platform/thread_annotations.h through their includes (or the ones named): the
# standard library is not annotated, so a source that includes no annotated header cannot warn. The reach is
# followed over the quoted includes of the tracked files (a path from the top or from the including file's
# folder).
reached="$dir/reached.txt"
git ls-files -z --cached --others --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.inc' |
  xargs -0 grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
  awk '
    {
      file = $0; sub(/:.*/, "", file)
      target = substr($0, length(file) + 2); sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
      near = file; sub(/[^\/]*$/, "", near); near = near target
      n++; from[n] = file; to[n] = target; tonear[n] = near
    }
    END {
      seen["platform/thread_annotations.h"] = 1
      do {
        grew = 0
        for (i = 1; i <= n; ++i)
          if (!(from[i] in seen) && ((to[i] in seen) || (tonear[i] in seen))) { seen[from[i]] = 1; grew = 1 }
      } while (grew)
      for (f in seen) print f
    }' | sort >"$reached"
all=$(wc -l <"$list")
if [ $# -eq 0 ]; then
  awk -F'\t' -v top="$top/" 'NR == FNR { keep[$0] = 1; next } { f = $1; sub("^" top, "", f) } f in keep' \
    "$reached" "$list" >"$list.reached"
  mv "$list.reached" "$list"
else
  # Only the named sources, reached or not.
  ts_only "$list" "$@"
fi
if [ -n "$built" ]; then
  # The sources whose compile command there carries the analysis as an error; a unity batch stands for the
  # sources it includes.
  awk '
    /"command": "/ { analysed = ($0 ~ / -Wthread-safety-beta /) && ($0 ~ / -Werror /) }
    /"file": "/ { if (analysed) { f = $0; sub(/^[^:]*: "/, "", f); sub(/",?$/, "", f); print f } }
  ' "$built/compile_commands.json" |
    while IFS= read -r f; do
      case "$f" in
        */Unity/unity_*) sed -n 's/^#include "\(.*\)"$/\1/p' "$f" ;;
        *) printf '%s\n' "$f" ;;
      esac
    done | sort -u >"$dir/built.txt"
  awk -F'\t' 'NR == FNR { skip[$0] = 1; next } !($1 in skip)' "$dir/built.txt" "$list" >"$list.rest"
  mv "$list.rest" "$list"
fi
count=$(wc -l <"$list")

# A precompiled header for each set of flags that more than a few sources share; each source's diagnostics go
# to a log of its own, and a source with any output (every warning is an error here) fails. Every other
# warning is off: this pass checks the locks, the two builds check the rest.
ts_make_pchs "$list" 4 "$jobs"
logs="$dir/logs"
rm -rf "$logs"
mkdir -p "$logs"
check_one() {
  local file=${1%%$'\t'*}
  ts_check_one "$1" "$LOGS/$(printf '%s' "${file#"$TOP"/}" | tr '/' '%').log" || echo "${file#"$TOP"/}" >>"$LOGS/failed"
}
export -f check_one
export LOGS="$logs" TOP="$top"
tr '\n' '\0' <"$list" | xargs -0 -r -P "$jobs" -n 1 bash -c 'check_one "$1"' _

if [ -s "$logs/failed" ]; then
  sort -o "$logs/failed" "$logs/failed"
  while IFS= read -r f; do cat "$logs/$(printf '%s' "$f" | tr '/' '%').log"; done <"$logs/failed"
  echo
  echo "check-thread-safety: $(wc -l <"$logs/failed") of $count sources fail the thread-safety analysis" \
    "($((SECONDS - started)) s; logs in build/thread-safety/logs):"
  sed 's/^/  /' "$logs/failed"
  exit 1
fi
what="the $count sources that reach the annotations (of the build's $all)"
[ $# -eq 0 ] || what="the $count sources named"
[ -z "$built" ] || what="$what, besides the $(wc -l <"$dir/built.txt") that ${built#"$top"/} compiles with it,"
echo "check-thread-safety: $what pass the thread-safety analysis ($((SECONDS - started)) s, $jobs jobs)"
