#!/usr/bin/env bash
# Runs every test of both builds: installs what is missing, checks that no include climbs a layer, builds the
# native tests under AddressSanitizer and UBSan with clang (linux-asan), whose every compile also runs Clang's
# lock analysis and which builds the fuzz targets beside the tests, checks the lock rules of the sources that
# build does not compile and that the analysis asks for each contexts' lock of camera/ (tools/check-guards.sh),
# builds the test programs labelled `tsan` under ThreadSanitizer, runs the native tests and those programs
# while the win64 module and tests build beside them at the lowest priority, runs the win64 tests under Wine,
# runs the fuzz targets briefly on the seed corpus the tests write, and prints each runner's summary.
# LUMIVEX_JOBS sets the build and test parallelism (default: every processor); LUMIVEX_FUZZ_SECONDS the time
# of each fuzz run (default 20).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  -h|--help)
    echo "usage: tools/test.sh"
    echo "Installs what is missing, then builds and runs every test of both builds: linux-asan, the programs"
    echo "labelled tsan under ThreadSanitizer, the win64 tests under Wine (with an Xvfb display), and each fuzz"
    echo "target briefly. LUMIVEX_JOBS sets the parallelism, LUMIVEX_FUZZ_SECONDS each fuzz run's time (20)."
    exit 0 ;;
  "") ;;
  *) echo "tools/test.sh: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
esac
cd "$top"
jobs=${LUMIVEX_JOBS:-$(nproc)}
# CTest's slots are half processors (cmake/Testing.cmake, lvx_test_limits): a computing test takes two, one
# that mostly waits for the simulated sensors' real time takes one.
slots=$((2 * jobs))
failed=()
started=$SECONDS

step() { echo; echo "== $* ($((SECONDS - started)) s)"; }
run() { "$@" || failed+=("$*"); }

"$top/tools/setup.sh" || { echo "setup failed"; exit 1; }
mkdir -p build

step "layers: no include climbs"
run "$top/tools/check-layers.sh"

export LUMIVEX_CORPUS_DIR="$top/build/corpus"
mkdir -p "$LUMIVEX_CORPUS_DIR"

# A source that breaks a lock rule fails this build (-Wthread-safety -Werror); its log names the line.
step "linux-asan: build (with the lock analysis and the fuzz targets)"
asan_built=0
# A folder configured before linux-asan moved to clang (from g++) is configured afresh.
if [ -f build/linux-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build/linux-asan/CMakeCache.txt; then
  rm -rf build/linux-asan/CMakeCache.txt build/linux-asan/CMakeFiles
fi
if cmake --preset linux-asan >/dev/null && cmake --build --preset linux-asan -j"$jobs" >build/linux-asan.log 2>&1; then
  asan_built=1
else
  tail -50 build/linux-asan.log; failed+=("linux-asan build")
fi

step "thread safety: clang's lock analysis of the sources the linux-asan build does not compile"
if [ -f build/linux-asan/compile_commands.json ]; then
  run env LUMIVEX_JOBS="$jobs" "$top/tools/check-thread-safety.sh" --except-built build/linux-asan
else
  run env LUMIVEX_JOBS="$jobs" "$top/tools/check-thread-safety.sh"
fi

# Each contexts' lock the camera object takes is one the analysis asks for: its removal fails the analysis.
step "thread safety: the guard sweep of camera/"
run env LUMIVEX_JOBS="$jobs" "$top/tools/check-guards.sh"

step "linux-tsan: build the programs labelled tsan"
tsan_built=0
if cmake --preset linux-tsan >/dev/null &&
   cmake --build --preset linux-tsan -j"$jobs" --target lvx_tsan_tests >build/linux-tsan.log 2>&1; then
  tsan_built=1
else
  tail -50 build/linux-tsan.log; failed+=("linux-tsan build")
fi

# The win64 build runs beside the native tests, at the lowest priority: those tests spend much of their time
# waiting for the simulated sensors' real exposures, and the build takes the processors they leave.
# Then, as the build ends, the Wine prefix is made, if none is there.
step "win64: build, beside the native tests at the lowest priority"
win64_build=
wineprefix="$top/build/win64/wineprefix"
if cmake --preset win64 >/dev/null; then
  (
    nice -n 19 cmake --build --preset win64 -j"$jobs" >build/win64.log 2>&1 || exit 1
    # tools/wine-run makes the prefix before it runs a program in it.
    [ -f "$wineprefix/system.reg" ] ||
      WINEPREFIX="$wineprefix" nice -n 19 "$top/tools/wine-run" cmd /c exit </dev/null >/dev/null 2>&1
    exit 0
  ) &
  win64_build=$!
fi

if [ $asan_built = 1 ]; then
  step "linux-asan: tests"
  run ctest --preset linux-asan -j"$slots"
fi

if [ $tsan_built = 1 ]; then
  step "linux-tsan: run the programs labelled tsan"
  run ctest --preset linux-tsan -j"$slots" -L tsan --no-tests=ignore
fi

step "win64: the build's end"
if [ -n "$win64_build" ] && wait "$win64_build"; then
  step "win64: tests under Wine"
  # Wine's own error lines stay on: a program that Wine fails to start (a DLL it cannot load or initialise, an
  # address it cannot map) ends before it prints anything, and Wine's line is all that says why. The passing
  # programs print a handful, which CTest shows only for a test that fails.
  export WINEPREFIX="$wineprefix" WINEDEBUG=-all,err+all
  # The property pages are tested in real windows: an X server of our own on the tests' display
  # (LUMIVEX_TEST_DISPLAY, :99), started before Wine's services so that Wine's desktop process has a display to
  # draw on.
  display=$(sed -n 's/^LUMIVEX_TEST_DISPLAY:[A-Z]*=//p' build/win64/CMakeCache.txt)
  display=${display:-:99}
  number=${display#:}
  number=${number%%.*}
  xvfb_pid=
  if ! xdpyinfo -display "$display" >/dev/null 2>&1; then
    rm -f "/tmp/.X$number-lock" "/tmp/.X11-unix/X$number"
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
  fi
  # Wine's services and desktop process are started, with no standard streams, by the first test of the list,
  # the fixture wine_desktop (tests/CMakeLists.txt), which holds the desktop until the last: started by a test
  # program they would keep its standard error, CTest's output pipe, open after the test ends. CTest runs
  # with no DISPLAY, as from a shell that names none, and with Wine's services not yet started: the fixture
  # must start the desktop on the page tests' display for them to pass.
  wineserver -k 2>/dev/null
  wineserver -w
  wineserver -p
  run env -u DISPLAY ctest --preset win64 -j"$slots"
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  unset WINEPREFIX
else
  tail -50 build/win64.log; failed+=("win64 build")
fi

step "fuzz: short runs of the targets the linux-asan build made"
if [ $asan_built = 1 ]; then
  # Each target runs for its own time on one processor, LUMIVEX_JOBS of them at once.
  fuzz_one() {
    local f=$1 name
    name=$(basename "$f")
    mkdir -p "$LUMIVEX_CORPUS_DIR/$name"
    # A sanitizer report fails the run even should the program end well.
    if "$f" -max_total_time="${LUMIVEX_FUZZ_SECONDS:-20}" -print_final_stats=0 "$LUMIVEX_CORPUS_DIR/$name" \
         >"build/$name.log" 2>&1 && ! grep -q "runtime error:" "build/$name.log"; then
      echo "$name: ok"
    else
      echo "$name: FAILED"
    fi
  }
  export -f fuzz_one
  find build/linux-asan/tests -type f -name 'fuzz_*' -perm -u+x | sort |
    xargs -r -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {} | sort >build/fuzz-runs.log
  grep ': ok$' build/fuzz-runs.log
  while IFS= read -r name; do
    tail -30 "build/$name.log"; echo "$name: FAILED"; failed+=("$name")
  done < <(sed -n 's/: FAILED$//p' build/fuzz-runs.log)
  echo "fuzz: $(grep -c ': ok$' build/fuzz-runs.log) passed, $(grep -c ': FAILED$' build/fuzz-runs.log) failed"
  [ -s build/fuzz-runs.log ] || { echo "fuzz: no fuzz target in build/linux-asan"; failed+=("fuzz targets"); }
else
  echo "fuzz: no runs (the linux-asan build failed)"
fi

echo
echo "total time: $((SECONDS - started)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test runs passed"
