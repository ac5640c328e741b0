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
# The sources of a program are compiled about eight to a unit (a unity
# build, kvx_test_units):
# each test source spends most of its compile on the headers and templates
# it shares with the others, so a combined unit compiles eight of them in
# under half their separate time. A source whose file-local names clash
# with another's keeps a compile of its own (kvx_test_separate), as does
# one with definitions of its own (kvx_test_source_definitions).
#
# The test sources themselves are compiled without optimisation: the code
# under test keeps the build's level, and the sanitizers see test code at
# -O0 at least as well, at half the compile time. They keep the address
# sanitizer (the redzones of the buffers a test hands to the code under
# test are the test's own) but not the undefined-behaviour checks, which
# took a third of their compile: the code under test keeps every check, and
# a test's own arithmetic is not what it tests. They share one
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
  # Every test is a process of its own: a program linked at a fixed
  # address starts without relocating its data (with the sanitizers'
  # descriptors of every global), a third less time each start.
  target_link_options(${program} PRIVATE -no-pie)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${program} PRIVATE -O0)
  endif()
  if(KVX_SANITIZE)
    target_compile_options(${program} PRIVATE -fno-sanitize=undefined)
  endif()
  kvx_test_pch(${program})
  kvx_test_units(${program} ${test_sources})
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KVX_BIN=${CMAKE_BINARY_DIR}/bin" PROCESSORS ${KVX_TEST_WEIGHT})
  kvx_waiting_tests_last()
endfunction()

# How many of ctest's job slots a test takes. scripts/test runs ctest with
# KVX_TEST_WEIGHT slots per processor: a test that keeps a processor busy
# takes them all, so no more of those run at once than there are
# processors; a test that spends its time waiting on the programs it
# drives, on their timers and sockets (tests/waiting_tests.txt, measured
# with scripts/test-times), takes one, so that several of them run beside
# each other and beside the busy ones.
set(KVX_TEST_WEIGHT 4)

# kvx_waiting_tests_last(): the folder's tests read the list of waiting
# tests after every test program of the folder has defined its tests.
function(kvx_waiting_tests_last)
  set(script ${CMAKE_SOURCE_DIR}/cmake/waiting_tests.cmake)
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  list(REMOVE_ITEM includes ${script})
  list(APPEND includes ${script})
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${includes})
endfunction()

# kvx_test_source_definitions(<file> <definitions...>): compile definitions
# for one test source alone (a corpus or golden directory), so that the
# other sources of its program keep their compile command, and with it
# their place in the compiler cache.
function(kvx_test_source_definitions file)
  set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tests/${file} APPEND PROPERTY COMPILE_DEFINITIONS ${ARGN})
endfunction()

# kvx_test_units(<program> <sources...>): the program's unity units, about
# eight sources each. Where a unit ends is decided by its sources' own names
# (a unit ends after a source whose name hashes to a multiple of eight, or
# at sixteen sources), not by their places in the list, so that a source
# added or removed changes its own unit only: the other units keep their
# sources, their compiles in the cache and the names that they may share
# without clashing. Each unit is a named group, called after its first
# source, so that a source can be taken out of it (kvx_test_separate).
function(kvx_test_units program)
  set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set(unit "")
  set(n_in_unit 0)
  foreach(src ${ARGN})
    get_filename_component(name ${src} NAME_WE)
    if(unit STREQUAL "")
      set(unit ${program}_${name})
    endif()
    set_property(SOURCE ${src} PROPERTY UNITY_GROUP ${unit})
    string(MD5 digest ${name})
    string(SUBSTRING ${digest} 0 2 first_byte)
    math(EXPR cut "0x${first_byte} % 8")
    math(EXPR n_in_unit "${n_in_unit} + 1")
    if(cut EQUAL 0 OR n_in_unit EQUAL 16)
      set(unit "")
      set(n_in_unit 0)
    endif()
  endforeach()
endfunction()

# kvx_test_separate(<files...>): test sources (relative to the calling
# folder) that compile alone, outside the unity units, because a file-local
# name of theirs (a constant, a helper) is also defined by another source
# of the same program. Each becomes a unit of its own.
function(kvx_test_separate)
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME_WE)
    set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTY UNITY_GROUP alone_${name})
  endforeach()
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
