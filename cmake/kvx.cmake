# Helpers shared by every folder's CMakeLists.txt.

# kvx_test_flavour(<target>): compiles the target with KVX_TEST_FLAVOUR
# defined in the test flavour only (see the root CMakeLists.txt), so that
# code serving tests alone (the clock override) is absent from releases.
function(kvx_test_flavour target)
  if(KVX_TEST_FLAVOUR)
    target_compile_definitions(${target} PRIVATE KVX_TEST_FLAVOUR)
  endif()
endfunction()

# kvx_add_tests(<program> [PATTERN <glob> | SOURCES <files...>] [EXCLUDE
# <files...>] LIBS <targets...>): every tests/*_test.cpp of the calling
# folder (or those matching PATTERN, for a folder whose tests link
# different libraries, less the EXCLUDEd ones that another program of the
# folder takes, or the SOURCES named) becomes part of one
# GoogleTest program, so that the folder's library and the sanitizer
# runtime are linked once, not once per file. Its cases are registered with
# CTest one by one, each run in a process of its own, so that `ctest -j`
# runs them in parallel and `ctest -R` finds them by name. The program
# links the tests' installation library kvxplattest as well.
#
# The test sources themselves are compiled without optimisation: the code
# under test keeps the build's level, and the sanitizers see test code at
# -O0 at least as well, at half the compile time. They share one
# precompiled header of GoogleTest and the standard headers most of them
# use (a third off each compile), made once by the first test program.
function(kvx_add_tests program)
  cmake_parse_arguments(ARG "" "PATTERN" "SOURCES;EXCLUDE;LIBS" ${ARGN})
  if(NOT ARG_PATTERN)
    set(ARG_PATTERN "*_test.cpp")
  endif()
  if(ARG_SOURCES)
    set(test_sources ${ARG_SOURCES})
  else()
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${ARG_PATTERN})
    foreach(excluded ${ARG_EXCLUDE})
      list(REMOVE_ITEM test_sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
  endif()
  add_executable(${program} ${test_sources})
  target_link_libraries(${program} PRIVATE ${ARG_LIBS} kvxplattest GTest::gtest GTest::gtest_main)
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${program} PRIVATE -O0)
  endif()
  kvx_test_pch(${program})
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KVX_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# kvx_test_source_definitions(<file> <definitions...>): compile definitions
# for one test source alone (a corpus or golden directory), so that the
# other sources of its program keep their compile command, and with it
# their place in the compiler cache.
function(kvx_test_source_definitions file)
  set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tests/${file} APPEND PROPERTY COMPILE_DEFINITIONS ${ARGN})
endfunction()

# kvx_test_pch(<program>): the first test program makes the precompiled
# header, every later one reuses it (all compile with the same options).
function(kvx_test_pch program)
  get_property(owner GLOBAL PROPERTY KVX_TEST_PCH_OWNER)
  if(owner)
    target_precompile_headers(${program} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${program} PRIVATE <gtest/gtest.h> <algorithm> <chrono> <cstring> <filesystem>
                              <fstream> <functional> <map> <memory> <string> <thread> <vector>)
    set_property(GLOBAL PROPERTY KVX_TEST_PCH_OWNER ${program})
  endif()
endfunction()
