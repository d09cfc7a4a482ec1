#!/usr/bin/env bash
# Runs the settings-file cases that need a user whom rights refuse (SettingsFileRightsAsAnotherUser.*) under
# Wine as the user nobody: Wine grants what the Unix rights grant, and the other win64 tests run as root, whom
# no right is refused. The case files are made here, as root, with the owners and bits each case needs, in a
# folder under the temporary folder; the test program, the DLLs it loads that are not the system's and the
# script that runs it under Wine are copied there too, so that the build may lie under a folder closed to
# others (a home folder). The cases run in a Wine prefix of nobody's own, made on the first run and kept: beside
# the build's prefix, or under the temporary folder when nobody cannot reach the build's folder.
# usage: rights_as_another_user.sh <test_core_config.exe> <the build's Wine prefix> <the cross compiler>
#        <its objdump>
# Exit 77 (the test skips, saying why) when not run as root, or when nobody cannot reach the temporary folder.
set -u
if [ "$(id -u)" != 0 ]; then
  echo "not run as root: the files of another user cannot be made, the cases are skipped"
  exit 77
fi
exe=$(realpath "$1")
build_prefix=$(realpath -m "$2")
cxx=$3
objdump=$4
user=65534
tools=$(cd "$(dirname "$0")/../../../tools" && pwd)
tmp=${TMPDIR:-/tmp}
nobody() {
  setpriv --reuid=$user --regid=$user --clear-groups "$@"
}
as_nobody() {
  nobody env HOME="$home" WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$@"
}

cases=$(mktemp -d "$tmp/lvx-rights-XXXXXX") || exit 1
trap 'rm -rf "$cases"' EXIT
chmod 0755 "$cases"
if ! nobody test -x "$cases"; then
  echo "nobody cannot reach the temporary folder $tmp (a folder on its way is closed to others): set TMPDIR" \
    "to a folder it may search; the cases are skipped"
  exit 77
fi

# The program, and each DLL it loads (and they load) that lies beside it or among the cross compiler's run-time
# libraries; the others are the system's, which Wine gives.
mkdir -m 0755 "$cases/bin"
cp "$exe" "$tools/wine-run" "$cases/bin/" || exit 1
todo=("$exe")
while [ ${#todo[@]} -gt 0 ]; do
  file=${todo[0]}
  todo=("${todo[@]:1}")
  for dll in $("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    [ -e "$cases/bin/$dll" ] && continue
    found=$(dirname "$exe")/$dll
    [ -f "$found" ] || found=$("$cxx" -print-file-name="$dll") # the bare name when it has none
    case $found in /*) [ -f "$found" ] || continue ;; *) continue ;; esac
    cp "$found" "$cases/bin/$dll" || exit 1
    todo+=("$found")
  done
done
chmod -R a+rX "$cases/bin"

# nobody's prefix, and its home.
prefix=$build_prefix-nobody
if ! nobody test -x "$(dirname "$prefix")"; then
  prefix=$tmp/lvx-wineprefix-nobody-$(printf '%s' "$build_prefix" | md5sum | cut -c1-16)
  # Only a folder of nobody's own is taken as its prefix.
  for d in "$prefix" "$prefix-home"; do
    if [ -L "$d" ] || { [ -e "$d" ] && [ "$(stat -c %u "$d")" != $user ]; }; then rm -rf "$d"; fi
  done
fi
home=$prefix-home
mkdir -p "$prefix" "$home"
chown -h $user:$user "$prefix" "$home"
if [ ! -f "$prefix/system.reg" ]; then
  echo "making the Wine prefix of nobody ($prefix)"
fi

# Root's file that nobody may not write, in a folder where anyone may make files.
mkdir -m 1777 "$cases/not-writable"
printf 'Gamma=150\n' >"$cases/not-writable/cam.ini"
chmod 0644 "$cases/not-writable/cam.ini"
# Root's file that anyone may write, in a folder with the sticky bit: nobody may not put a file in its place.
mkdir -m 1777 "$cases/sticky"
printf 'Gamma=150\n' >"$cases/sticky/cam.ini"
chmod 0666 "$cases/sticky/cam.ini"
# nobody's file in root's folder, which takes no new file from nobody.
mkdir -m 0755 "$cases/no-new-file"
printf 'Gamma=150\n' >"$cases/no-new-file/cam.ini"
chown $user:$user "$cases/no-new-file/cam.ini"

as_nobody LUMIVEX_TEST_RIGHTS_CASES="$cases" "$cases/bin/wine-run" "$cases/bin/$(basename "$exe")" \
  --gtest_brief=1 --gtest_also_run_disabled_tests --gtest_filter='SettingsFileRightsAsAnotherUser.*'
rc=$?
as_nobody wineserver -k 2>/dev/null
exit $rc
