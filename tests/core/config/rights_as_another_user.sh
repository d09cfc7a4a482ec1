#!/usr/bin/env bash
# Runs the settings-file cases that need a user whom rights refuse (SettingsFileRightsAsAnotherUser.*) under
# Wine as the user nobody: Wine grants what the Unix rights grant, and the other win64 tests run as root, whom
# no right is refused. The case files are made here, as root, with the owners and bits each case needs; the
# cases run in a Wine prefix of nobody's own beside the build's prefix (made on the first run).
# usage: rights_as_another_user.sh <test_core_config.exe> <the build's Wine prefix>
# Exit 77 (the test skips) when not run as root.
set -u
exe=$(realpath "$1")
prefix=$(realpath -m "$2")-nobody
home=$prefix-home
user=65534
tools=$(cd "$(dirname "$0")/../../../tools" && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "not run as root: the files of another user cannot be made, the cases are skipped"
  exit 77
fi
as_nobody() {
  setpriv --reuid=$user --regid=$user --clear-groups \
    env HOME="$home" WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}

if ! as_nobody test -r "$exe"; then
  echo "nobody cannot read $exe (a folder above it is closed to others): the cases are skipped"
  exit 77
fi
mkdir -p "$prefix" "$home"
chown $user:$user "$prefix" "$home"
if [ ! -f "$prefix/system.reg" ]; then
  echo "making the Wine prefix of nobody ($prefix)"
fi

cases=$(mktemp -d "${TMPDIR:-/tmp}/lvx-rights-XXXXXX")
trap 'rm -rf "$cases"' EXIT
chmod 0755 "$cases"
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

as_nobody LUMIVEX_TEST_RIGHTS_CASES="$cases" "$tools/wine-run" "$exe" --gtest_brief=1 \
  --gtest_also_run_disabled_tests --gtest_filter='SettingsFileRightsAsAnotherUser.*'
rc=$?
as_nobody wineserver -k 2>/dev/null
exit $rc
