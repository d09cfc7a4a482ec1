#!/usr/bin/env bash
# Installs what this machine lacks to build and test both builds, from Debian packages only, and prepares the
# win64 third-party folder (.deps/win64): Boost headers through a link, bzip2 and GoogleTest cross-built.
# Quiet when everything is already there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  -h|--help)
    echo "usage: tools/setup.sh"
    echo "Installs the Debian packages this project needs that are missing (native and win64 toolchains, Wine,"
    echo "Xvfb) and prepares .deps/win64 (Boost headers, bzip2 and GoogleTest cross-built). Quiet when all is there."
    exit 0 ;;
  "") ;;
  *) echo "tools/setup.sh: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
esac
deps="$top/.deps/win64"

native_pkgs=(cmake make g++ gcc clang libclang-rt-14-dev lld ccache googletest libgtest-dev libgmock-dev
             libboost-dev libbz2-dev libbenchmark-dev libopencv-dev libraw-dev)
win_pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb
          xauth x11-utils dpkg-dev)

# apt needs root; elsewhere go through sudo.
as_root=()
[ "$(id -u)" = 0 ] || as_root=(sudo)

missing=()
for p in "${native_pkgs[@]}" "${win_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Another install (an unattended upgrade, a second terminal) may hold the package manager's locks: wait for it
# rather than fail, up to ten minutes.
apt_lock_wait=(-o DPkg::Lock::Timeout=600)
apt_retry() {
  local tries=0 err
  err=$(mktemp)
  until "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_lock_wait[@]}" "$@" 2>"$err"; do
    tries=$((tries + 1))
    if ! grep -qi "lock" "$err" || [ $tries -ge 60 ]; then cat "$err" >&2; rm -f "$err"; return 1; fi
    echo "setup: the package manager is busy (another install holds its lock); waiting"
    sleep 10
  done
  rm -f "$err"
}
apt_updated=0
apt_update() { [ $apt_updated = 1 ] || { apt_retry update -qq; apt_updated=1; }; }
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  echo "setup: (a fresh machine takes a few minutes here; apt's own output is kept in build/setup-apt.log)"
  mkdir -p "$top/build"
  apt_update
  apt_retry install -y -qq --no-install-recommends "${missing[@]}" >"$top/build/setup-apt.log" 2>&1 ||
    { tail -20 "$top/build/setup-apt.log"; echo "setup: installing packages failed (log: build/setup-apt.log)"; exit 1; }
fi

# Adds a deb-src entry for the Debian archive this machine already uses (the first "deb" entry for its release,
# in deb822 .sources files or one-line .list files), for `apt-get source`.
add_deb_src() {
  local suite found uri signed
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  found=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v suite="$suite" '
    BEGIN { RS = ""; FS = "\n" }
    {
      types = uris = suites = signed = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^#/) continue
        if (match(line, /^Types:[ \t]*/)) types = substr(line, RLENGTH + 1)
        else if (match(line, /^URIs:[ \t]*/)) uris = substr(line, RLENGTH + 1)
        else if (match(line, /^Suites:[ \t]*/)) suites = substr(line, RLENGTH + 1)
        else if (match(line, /^Signed-By:[ \t]*/)) signed = substr(line, RLENGTH + 1)
      }
      if ((" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ")) {
        split(uris, u, " "); print u[1] "\t" signed; exit
      }
    }' || true)
  if [ -z "$found" ]; then
    found=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v suite="$suite" '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { print $i "\t"; exit }
      }' || true)
  fi
  uri=$(printf '%s' "$found" | cut -f1)
  signed=$(printf '%s' "$found" | cut -s -f2)
  {
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "${uri:-http://deb.debian.org/debian}" "$suite"
    [ -z "$signed" ] || printf 'Signed-By: %s\n' "$signed"
  } | "${as_root[@]}" tee /etc/apt/sources.list.d/lumivex-deb-src.sources >/dev/null
}

# Boost is header-only for everything we use: a folder holding only a `boost` link keeps the cross compiler
# away from the rest of /usr/include.
mkdir -p "$deps/boost-include" "$deps/lib" "$deps/include"
[ -L "$deps/boost-include/boost" ] || ln -s /usr/include/boost "$deps/boost-include/boost"

# bzip2 from Debian's source package, as a static mingw library.
if [ ! -f "$deps/lib/libbz2.a" ]; then
  echo "setup: building bzip2 for win64"
  has_source() { apt-get source --print-uris bzip2 2>/dev/null | grep -q "\.dsc'"; }
  has_source || apt_update
  if ! has_source; then
    add_deb_src
    apt_updated=0
    apt_update
  fi
  work=$(mktemp -d)
  (cd "$work" && apt-get source -qq --download-only bzip2 >/dev/null 2>&1 && dpkg-source -x --no-check bzip2_*.dsc src >/dev/null) ||
    { echo "setup: cannot fetch Debian's bzip2 source package"; exit 1; }
  src="$work/src"
  objs=()
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    x86_64-w64-mingw32-gcc-posix -O2 -c "$src/$f.c" -o "$work/$f.o"
    objs+=("$work/$f.o")
  done
  x86_64-w64-mingw32-ar rcs "$deps/lib/libbz2.a" "${objs[@]}"
  cp "$src/bzlib.h" "$deps/include/"
  rm -rf "$work"
fi

# GoogleTest from Debian's source copy, cross-built.
if [ ! -f "$deps/lib/libgtest.a" ] || [ ! -f "$deps/lib/libgmock.a" ]; then
  echo "setup: building GoogleTest for win64"
  work=$(mktemp -d)
  cmake -S /usr/src/googletest -B "$work" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release -Dgtest_disable_pthreads=OFF \
    -DCMAKE_INSTALL_PREFIX="$deps" >/dev/null
  cmake --build "$work" -j"$(nproc)" >/dev/null
  cmake --install "$work" >/dev/null
  [ -f "$deps/lib/libgtest.a" ] || cp "$deps"/lib*/libgtest*.a "$deps"/lib*/libgmock*.a "$deps/lib/" 2>/dev/null || true
  rm -rf "$work"
fi
