# Compiler settings shared by every target of the tree.

add_compile_options(-Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Pragmas name g++ warning groups that clang does not know.
  add_compile_options(-Wno-unknown-warning-option)
endif()
if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Everything static: the module and the test programs carry their own run time.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
if(LUMIVEX_SIMULATOR)
  add_compile_definitions(LUMIVEX_SIMULATOR=1)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT WIN32)
  # Clang's lock analysis (platform/thread_annotations.h) in every compile: under -Werror a field used
  # without the lock that guards it, a function called without the lock it requires or a lock left held fails
  # the build. tools/check-thread-safety.sh checks the sources no clang build compiles.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety> $<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety-beta>)
endif()
if(LUMIVEX_SANITIZE OR LUMIVEX_FUZZ)
  # Undefined behaviour stops the run (a test or a fuzz run) as a crash. The fuzz programs add the fuzzer's
  # own main; the coverage the fuzzer steers by is compiled only into the sources the fuzz targets explore
  # (lvx_fuzz_targets EXPLORES), so that the tests of every other library run at the sanitizer build's speed.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LUMIVEX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Unity builds: a library's sources compile a batch at a time, each batch as one source that includes them
# (CMake's unity build), so that the headers they share are read and their templates instantiated once per
# batch instead of once per source. A source with its own compile options or definitions is left out
# (CMake keeps those alone), and so is one marked SKIP_UNITY_BUILD_INCLUSION. Sources of one target therefore
# must not define the same name twice at file scope (static functions, anonymous namespaces, macros).
option(LUMIVEX_UNITY "Compile the libraries' sources in batches (CMake's unity build)" ON)
set(LUMIVEX_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
function(lvx_unity_build name)
  if(LUMIVEX_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMIVEX_UNITY_BATCH})
  endif()
endfunction()

# One static library per subsystem folder, its sources gathered from the folder tree so that adding a file
# needs no edit here.
# SUBDIR limits the library to one subfolder; EXCLUDE drops subfolders (or files) that another target builds.
function(lvx_subsystem_library name)
  cmake_parse_arguments(ARG "" "SUBDIR" "DEPS;EXCLUDE" ${ARGN})
  set(root ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_SUBDIR)
    set(root ${root}/${ARG_SUBDIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${root}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}(/|$)")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    lvx_unity_build(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
