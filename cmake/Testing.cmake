# Test programs: one GoogleTest program per tests/<subsystem> folder, one CTest test each (under Wine a
# process start costs about a second, so every case of a folder runs in one process).
# LABELS: CTest labels; a program labelled `tsan` also joins the target lvx_tsan_tests, which is all that the
# ThreadSanitizer run builds. SPLIT suffix=filter ...: those cases run as a CTest test of their own,
# <name>_<suffix>, so that a long case runs beside the rest of its program.
# TIMEOUT seconds: the time limit of each of the program's CTest tests (default LVX_TEST_TIMEOUT), far above
# its run under ThreadSanitizer or Wine on a slow 2-core machine. Each test case of the program has a limit
# of its own a little below it (tests/support/watchdog.h), so that a case that hangs is named before CTest
# ends the program.
set(LVX_TEST_TIMEOUT 300)
function(lvx_test name)
  if(NOT LUMIVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;ENV;EXCLUDE;LABELS;SPLIT" ${ARGN})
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
  # Each case's own limit, a little below the program's (tests/support/watchdog.h).
  math(EXPR case_seconds "${ARG_TIMEOUT} * 9 / 10 - 5")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_case_limit.cpp
       CONTENT "namespace lvxtest { extern const int kCaseSeconds = ${case_seconds}; }\n")
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/watchdog.cpp
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}_case_limit.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # The test sources themselves build unoptimised (the libraries under test keep their flags): they are
  # most of the compile time and little of the run time.
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lvx_gmock lvx_gtest_main lvx_gtest)
  set(tests ${name})
  set(rest "")
  foreach(part ${ARG_SPLIT})
    string(REPLACE "=" ";" pair "${part}")
    list(GET pair 0 suffix)
    list(GET pair 1 filter)
    add_test(NAME ${name}_${suffix} COMMAND ${name} --gtest_brief=1 --gtest_filter=${filter})
    list(APPEND tests ${name}_${suffix})
    string(APPEND rest ":${filter}")
  endforeach()
  if(rest)
    string(SUBSTRING "${rest}" 1 -1 rest)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 --gtest_filter=-${rest})
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENV)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABELS}")
    if("tsan" IN_LIST ARG_LABELS)
      set_property(GLOBAL APPEND PROPERTY LVX_TSAN_TESTS ${name})
    endif()
  endif()
endfunction()

# libFuzzer targets: every fuzz_<name>.cpp of the folder becomes one program (fuzz preset, clang only).
function(lvx_fuzz_targets)
  if(NOT LUMIVEX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${stem} ${src})
    target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${stem} PRIVATE ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY LVX_FUZZ_TARGETS ${stem})
  endforeach()
endfunction()
