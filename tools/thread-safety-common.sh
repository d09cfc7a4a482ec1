# The machinery of the syntax-only lock analysis, sourced by tools/check-thread-safety.sh and
# tools/check-guards.sh: the compile flags of the linux build, one precompiled header of the standard library
# per set of flags, and the check of one source. Clang's thread-safety analysis (-Wthread-safety) runs with
# -Wthread-safety-beta (the order of locks declared with ACQUIRED_BEFORE / ACQUIRED_AFTER) and -Werror, every
# other warning off; nothing is compiled. The callers set `top` (the source tree) before they source it.

ts_dir="$top/build/thread-safety"
ts_clang=${LUMIVEX_CLANGXX:-clang++}

# Configures build/thread-safety (not built) and writes $ts_dir/sources.txt: one line per C++ source of the
# linux build (the first command of a source compiled by two targets): the source, a tab, then the include
# paths, defines and language standard of its command, shell-quoted. The build's own compiler (g++) so that
# the source list and the defines are exactly the build's; each source with its own includes (no precompiled
# header, which would be g++'s) and by itself (no unity batches).
ts_configure() {
  command -v "$ts_clang" >/dev/null || { echo "$ts_clang not found (tools/setup.sh installs clang)"; return 1; }
  mkdir -p "$ts_dir"
  if ! cmake -S "$top" -B "$ts_dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
       -DCMAKE_C_COMPILER=gcc -DLUMIVEX_BENCH=ON -DLUMIVEX_TEST_PCH=OFF -DLUMIVEX_UNITY=OFF \
       -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
       >"$ts_dir/configure.log" 2>&1; then
    tail -20 "$ts_dir/configure.log"; echo "configuring build/thread-safety failed"; return 1
  fi
  # The JSON escapes are undone (\\ then \"), and the command's own shell quoting by word splitting through
  # eval.
  local list="$ts_dir/sources.txt" line cmd file words flags i w
  : >"$list"
  while IFS= read -r line; do
    case "$line" in
      *'"command": "'*)
        cmd=${line#*\"command\": \"}
        cmd=${cmd%,}
        cmd=${cmd%\"}
        cmd=${cmd//\\\\/$'\x01'}
        cmd=${cmd//\\\"/\"}
        cmd=${cmd//$'\x01'/\\} ;;
      *'"file": "'*)
        file=${line#*\"file\": \"}
        file=${file%,}
        file=${file%\"}
        case "$file" in *.cpp | *.cc | *.cxx) ;; *) continue ;; esac
        eval "words=($cmd)"
        flags=()
        for ((i = 0; i < ${#words[@]}; ++i)); do
          w=${words[i]}
          case "$w" in
            -D* | -I* | -std=*) flags+=("$w") ;;
            -isystem | -include) flags+=("$w" "${words[i + 1]}"); i=$((i + 1)) ;;
            -isystem* | -include*) flags+=("$w") ;;
          esac
        done
        printf '%s\t%s\n' "$file" "$(printf '%q ' "${flags[@]}")" >>"$list" ;;
    esac
  done <"$ts_dir/compile_commands.json"
  sort -u -t$'\t' -k1,1 "$list" -o "$list"
}

# Keeps in the list file $1 (lines of sources.txt) only the named sources (paths from the top or absolute).
ts_only() {
  local list=$1 f wanted=()
  shift
  for f in "$@"; do wanted+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"); done
  grep -F -f <(printf '%s\t\n' "${wanted[@]}") "$list" >"$list.some" || true
  mv "$list.some" "$list"
}

# One precompiled header of the standard library (and GoogleTest for the test programs) for each set of flags
# that at least $2 sources of the list file $1 share: it halves the time of a source. In the folder $4 (by
# default $ts_dir/pch), made afresh; $3 jobs at once.
ts_make_pchs() {
  local list=$1 least=$2 jobs=$3 pch=${4:-$ts_dir/pch}
  local std_headers=(algorithm array atomic charconv chrono climits clocale cmath concepts condition_variable
                     cerrno csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cwchar deque exception
                     filesystem fstream functional future initializer_list iterator limits locale map memory
                     mutex new numeric optional random set span sstream stdexcept string string_view
                     system_error thread tuple type_traits unordered_map unordered_set utility vector)
  rm -rf "$pch"
  mkdir -p "$pch"
  cut -f2 "$list" | sort | uniq -c |
    awk -v least="$least" '{ n = $1; sub(/^ *[0-9]+ /, ""); if (n >= least) print }' >"$pch/sets"
  export PCH="$pch" CLANG="$ts_clang" STD_HEADERS_LIST="${std_headers[*]}"
  tr '\n' '\0' <"$pch/sets" |
    xargs -0 -r -P "$jobs" -n 1 bash -c 'read -r -a STD_HEADERS <<<"$STD_HEADERS_LIST"; ts_make_pch "$1"' _
}
ts_make_pch() {
  local flags=$1 name
  name=$(printf '%s' "$flags" | md5sum | cut -c1-12)
  {
    printf '#include <%s>\n' "${STD_HEADERS[@]}"
    case "$flags" in *-DGTEST_HAS_PTHREAD*) echo '#include <gtest/gtest.h>' ;; esac
  } >"$PCH/$name.h"
  eval "\"\$CLANG\" -x c++-header $flags \"\$PCH/\$name.h\" -o \"\$PCH/\$name.pch\"" >"$PCH/$name.log" 2>&1 ||
    rm -f "$PCH/$name.pch"
}
export -f ts_make_pch

# The analysis of one source: $1 is its line of the list ("file<tab>flags"), $2 the log to write, $3 (when
# given) a copy of the source to check in its place, which finds the includes beside the source as the
# source would. Succeeds when clang had nothing to say; the log holds what it said, and is removed when
# empty. Needs PCH and CLANG in the environment (ts_make_pchs sets them).
ts_check_one() {
  local file=${1%%$'\t'*} flags=${1#*$'\t'} log=$2 copy=${3:-} name
  name=$(printf '%s' "$flags" | md5sum | cut -c1-12)
  [ ! -f "$PCH/$name.pch" ] || flags+=" -include-pch $(printf '%q' "$PCH/$name.pch")"
  if [ -n "$copy" ]; then
    flags+=" -iquote $(printf '%q' "$(dirname "$file")")"
    file=$copy
  fi
  eval "\"\$CLANG\" -fsyntax-only -Wno-everything -Wthread-safety -Wthread-safety-beta -Werror $flags \"\$file\"" \
    >"$log" 2>&1 || echo "clang++ failed on $file" >>"$log"
  [ -s "$log" ] || { rm -f "$log"; return 0; }
  return 1
}
export -f ts_check_one
