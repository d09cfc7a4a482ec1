# Test programs: one GoogleTest program per tests/<subsystem> folder, one CTest test each (under Wine a
# process start costs about a second, so every case of a folder runs in one process).
# LABELS: CTest labels; a program labelled `tsan` also joins the target lvx_tsan_tests, which is all that the
# ThreadSanitizer run builds. SPLIT suffix=filter ...: those cases run as a CTest test of their own,
# <name>_<suffix>, so that a long case runs beside the rest of its program.
# SHARDS n: the program's other cases (those no SPLIT filter takes) run as n CTest tests, <name>_1 to <name>_n,
# each a run of the whole program that takes every n-th case (GoogleTest's own sharding), so that a long
# program's cases run side by side; every case runs in exactly one of them, and a case added later joins one.
# WAITS suffix ...: those of the program's CTest tests (a SPLIT suffix, or the program's own name for its
# whole run) spend most of their time waiting for the device's real exposures and readouts, not computing;
# see lvx_test_limits for how CTest shares the processors among tests.
# TIMEOUT seconds: the time limit of each of the program's CTest tests (default LVX_TEST_TIMEOUT), far above
# its run under ThreadSanitizer or Wine on a slow 2-core machine. The program's watchdog
# (tests/support/watchdog.h) ends it a little before that limit, counted from the program's start, naming the
# test case that runs, so that a case that hangs is named before CTest ends the program without a word. The
# watchdog reads the limit of the CTest test it runs in from LVX_TEST_SECONDS (see lvx_test_limits below);
# run by hand, the program keeps to its own TIMEOUT, compiled in.
set(LVX_TEST_TIMEOUT 300)
# The X display of the win64 tests that open windows (the property pages), on which Wine's desktop process
# runs: tools/test.sh starts an Xvfb server on :99.
set(LUMIVEX_TEST_DISPLAY ":99" CACHE STRING "X display of the win64 tests that open windows")
# Every test source includes GoogleTest and much of the standard library: the test programs of a build can
# share one precompiled header of them (lvx_test_pch), built once with the test sources' own flags. It is on
# by default where it shortens the compile: in the win64 build (mingw, about 1.5 s less per test source) and
# with clang (about half), but not for the native g++ builds, whose test sources took longer with it (about
# 1 s more under ThreadSanitizer) than from their own includes.
if(WIN32 OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(lvx_test_pch_default ON)
else()
  set(lvx_test_pch_default OFF)
endif()
option(LUMIVEX_TEST_PCH "Test programs share one precompiled header of GoogleTest and the standard library"
       ${lvx_test_pch_default})
set(LVX_TEST_PCH_HEADERS
    <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio>
    <cstdlib> <cstring> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <random>
    <string> <thread> <utility> <vector>)
function(lvx_test_precompiled_headers name)
  if(NOT LUMIVEX_TEST_PCH)
    return()
  endif()
  if(NOT TARGET lvx_test_pch)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/tests/lvx_test_pch.cpp CONTENT "// The test programs' precompiled header.\n")
    add_library(lvx_test_pch OBJECT ${PROJECT_BINARY_DIR}/tests/lvx_test_pch.cpp)
    target_compile_options(lvx_test_pch PRIVATE -O0)
    # Compiled as the programs' own sources are: position-independent as executables are.
    set_target_properties(lvx_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    if(CMAKE_POSITION_INDEPENDENT_CODE AND CMAKE_CXX_COMPILE_OPTIONS_PIE)
      target_compile_options(lvx_test_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # The same header makes the same bytes, so that ccache finds the sources that use it.
      target_compile_options(lvx_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
    target_link_libraries(lvx_test_pch PRIVATE lvx_gtest)
    target_precompile_headers(lvx_test_pch PRIVATE ${LVX_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${name} REUSE_FROM lvx_test_pch)
endfunction()

# The test programs' sources compile in unity batches too (cmake/Defaults.cmake), after the precompiled header:
# most test sources are small and spend their compile on the headers they share. A source that defines a
# helper or fixture under the same name as another source of its program is marked
# SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt.
option(LUMIVEX_UNITY_TESTS "Compile the test programs' sources in batches (CMake's unity build)" ${LUMIVEX_UNITY})
set(LUMIVEX_UNITY_TEST_BATCH 8 CACHE STRING "Test sources per unity batch")
function(lvx_test name)
  if(NOT LUMIVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "LIBS;ENV;EXCLUDE;LABELS;SPLIT;WAITS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${LVX_TEST_TIMEOUT})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/fuzz_[^/]*\\.cpp$")
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  # The program's own limit, for a run outside CTest (tests/support/watchdog.h).
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_test_limit.cpp
       CONTENT "namespace lvxtest { extern const int kTestSeconds = ${ARG_TIMEOUT}; }\n")
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/watchdog.cpp
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}_test_limit.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # The test sources themselves build unoptimised (the libraries under test keep their flags): they are
  # most of the compile time and little of the run time.
  target_compile_options(${name} PRIVATE -O0)
  lvx_test_precompiled_headers(${name})
  if(LUMIVEX_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMIVEX_UNITY_TEST_BATCH})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lvx_gmock lvx_gtest_main lvx_gtest)
  # The program's own test (the cases no SPLIT filter takes) is made before the split ones: CTest starts
  # tests it has no times for yet in the order they were made, and the rest of a split program is its
  # longest part.
  set(rest "")
  foreach(part ${ARG_SPLIT})
    string(REPLACE "=" ";" pair "${part}")
    list(GET pair 1 filter)
    string(APPEND rest ":${filter}")
  endforeach()
  set(filter "")
  if(rest)
    string(SUBSTRING "${rest}" 1 -1 rest)
    set(filter --gtest_filter=-${rest})
  endif()
  set(shards "")
  if(ARG_SHARDS AND ARG_SHARDS GREATER 1)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR shard "${index} + 1")
      add_test(NAME ${name}_${shard} COMMAND ${name} --gtest_brief=1 ${filter})
      set_tests_properties(${name}_${shard} PROPERTIES
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
      if(ARG_ENV)
        set_property(TEST ${name}_${shard} APPEND PROPERTY ENVIRONMENT "${ARG_ENV}")
      endif()
      list(APPEND shards ${name}_${shard})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${filter})
  endif()
  set(tests "")
  if(NOT shards)
    set(tests ${name})
  endif()
  foreach(part ${ARG_SPLIT})
    string(REPLACE "=" ";" pair "${part}")
    list(GET pair 0 suffix)
    list(GET pair 1 split)
    add_test(NAME ${name}_${suffix} COMMAND ${name} --gtest_brief=1 --gtest_filter=${split})
    list(APPEND tests ${name}_${suffix})
  endforeach()
  set_tests_properties(${tests} ${shards} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENV AND tests)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
  list(APPEND tests ${shards})
  if(ARG_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABELS}")
    if("tsan" IN_LIST ARG_LABELS)
      set_property(GLOBAL APPEND PROPERTY LVX_TSAN_TESTS ${name})
    endif()
  endif()
  foreach(suffix ${ARG_WAITS})
    if(suffix STREQUAL name)
      set(waiting ${name})
    else()
      set(waiting ${name}_${suffix})
    endif()
    if(NOT waiting IN_LIST tests)
      message(FATAL_ERROR "lvx_test(${name}): WAITS names ${suffix}, which is none of its tests")
    endif()
    set_tests_properties(${waiting} PROPERTIES PROCESSORS 1)
  endforeach()
endfunction()

# Every CTest test of the project is made through this add_test, which replaces CMake's own (reached as
# _add_test) from here on: after making the test it schedules lvx_test_limits (and under Wine
# lvx_wine_fixture) once per folder, at the end of the folder's CMakeLists.txt, where the tests' properties
# can still be set (CMake sets a test's properties only in the folder that made it). So a test made by
# add_test alone, in any folder, gets its limit as the tests of lvx_test do. The arguments pass on as a list:
# an argument holding a semicolon would be split.
function(add_test)
  _add_test(${ARGV})
  get_property(scheduled DIRECTORY PROPERTY LVX_TEST_LIMITS_SCHEDULED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY LVX_TEST_LIMITS_SCHEDULED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL lvx_test_limits)
    if(WIN32)
      cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL lvx_wine_fixture)
    endif()
  endif()
endfunction()

# Run at the end of every folder that has tests: every CTest test of the folder, also one added by add_test
# alone (another run of a program, with a limit of its own), gets LVX_TEST_SECONDS, its own TIMEOUT, which
# its program's watchdog keeps to; a test without a TIMEOUT gets LVX_TEST_TIMEOUT. Set as an environment
# modification, so that it adds to the ENVIRONMENT a test sets itself.
# CTest's slots are half processors: tools/test.sh runs `ctest -j` with two slots per processor, a test takes
# two (PROCESSORS 2) unless it mostly waits for the device's real time (WAITS in lvx_test, PROCESSORS 1), so
# that the computing tests never outnumber the processors while the waiting ones run beside them. By hand,
# `ctest -j` twice the processors does the same; a plain `ctest -j N` runs N / 2 computing tests at a time.
function(lvx_test_limits)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_property(processors TEST ${test} PROPERTY PROCESSORS)
    if(NOT processors)
      set_tests_properties(${test} PROPERTIES PROCESSORS 2)
    endif()
    get_property(timeout TEST ${test} PROPERTY TIMEOUT)
    if(NOT timeout)
      set(timeout ${LVX_TEST_TIMEOUT})
      set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION "LVX_TEST_SECONDS=set:${timeout}")
  endforeach()
endfunction()

# Run at the end of every folder that has tests, under Wine: every test but the fixture's own two
# (tests/CMakeLists.txt) requires the fixture wine_desktop, which starts Wine's desktop process with no
# standard streams before the first test and holds it until after the last (tools/wine-desktop).
function(lvx_wine_fixture)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_property(setup TEST ${test} PROPERTY FIXTURES_SETUP)
    get_property(cleanup TEST ${test} PROPERTY FIXTURES_CLEANUP)
    if(NOT setup AND NOT cleanup)
      set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine_desktop)
    endif()
  endforeach()
endfunction()

# libFuzzer targets: every fuzz_<name>.cpp of the folder becomes one program (clang only; LUMIVEX_FUZZ, in the
# linux-asan build beside the tests). EXPLORES names the source folders (from the top) whose code the targets
# drive: only those are compiled with the fuzzer's coverage, which slows every comparison of the code it is in.
function(lvx_fuzz_targets)
  if(NOT LUMIVEX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;EXPLORES" ${ARGN})
  get_property(explored GLOBAL PROPERTY LVX_FUZZ_EXPLORED)
  foreach(dir ${ARG_EXPLORES})
    if(dir IN_LIST explored)
      continue()
    endif()
    set_property(GLOBAL APPEND PROPERTY LVX_FUZZ_EXPLORED ${dir})
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir})
      message(FATAL_ERROR "lvx_fuzz_targets: EXPLORES ${dir}: no such folder")
    endif()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    # A folder's sources belong to the library its top folder's CMakeLists.txt makes (lvx_subsystem_library),
    # and a source's properties are seen by the targets of the folder that sets them.
    string(REGEX REPLACE "/.*" "" top_dir ${dir})
    set_property(SOURCE ${srcs} DIRECTORY ${PROJECT_SOURCE_DIR}/${top_dir}
                 APPEND PROPERTY COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${stem} ${src})
    target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${stem} PRIVATE -fsanitize=fuzzer)
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${stem} PRIVATE ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY LVX_FUZZ_TARGETS ${stem})
  endforeach()
endfunction()
