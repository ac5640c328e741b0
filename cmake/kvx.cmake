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
# runs them in parallel and `ctest -R` finds them by name, except the
# suites of short cases that tests/batched_suites.txt names, each one
# process (kvx_register_cases). The program
# links the tests' installation library kvxplattest as well.
#
# The sources of a program are compiled about eight to a unit (a unity
# build, kvx_units):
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
# took a third of their compile: the code under test keeps its checks
# (kvx_undefined_checks), and a test's own arithmetic is not what it tests.
# They share one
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
  set_property(TARGET ${program} PROPERTY KVX_TEST_PROGRAM ON)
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
  kvx_units(${program} ${test_sources})
  kvx_register_cases(${program})
  kvx_waiting_tests_last()
endfunction()

# kvx_register_cases(<program>): after each link the program lists its
# cases (cmake/kvx_list_cases.cmake); ctest registers them from that list
# (cmake/kvx_register_tests.cmake), the suites of tests/batched_suites.txt
# one process a suite, every other case one process a case.
option(KVX_TEST_EACH_CASE "Register every test case as a ctest entry of its own, batched suites too" OFF)
function(kvx_register_cases program)
  set(cases ${CMAKE_CURRENT_BINARY_DIR}/${program}_cases.txt)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DCASES=${cases} -DTIMEOUT=60
            -P ${CMAKE_SOURCE_DIR}/cmake/kvx_list_cases.cmake
    BYPRODUCTS ${cases} VERBATIM)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${program}_tests.cmake)
  # Generated, not written: a folder may move the program elsewhere after
  # kvx_add_tests.
  file(GENERATE OUTPUT ${include} CONTENT
    "set(kvx_test_program ${program})
set(kvx_test_path $<TARGET_FILE:${program}>)
set(kvx_test_cases ${cases})
set(kvx_test_batched ${CMAKE_SOURCE_DIR}/tests/batched_suites.txt)
set(kvx_test_each_case ${KVX_TEST_EACH_CASE})
set(kvx_test_dir ${CMAKE_CURRENT_BINARY_DIR})
set(kvx_test_env KVX_BIN=${CMAKE_BINARY_DIR}/bin)
set(kvx_test_weight ${KVX_TEST_WEIGHT})
include(${CMAKE_SOURCE_DIR}/cmake/kvx_register_tests.cmake)
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# How many of ctest's job slots a test takes. scripts/test runs ctest with
# KVX_TEST_WEIGHT slots per processor: a test that keeps a processor busy
# takes them all, so no more of those run at once than there are
# processors; a test that spends part of its time waiting on the programs
# it drives, on their timers and sockets, takes one for each quarter of a
# processor it uses (tests/waiting_tests.txt, measured with
# scripts/test-times), so that several of them run beside each other and
# beside the busy ones.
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

# kvx_units(<target> <sources...>): the target's unity units, about eight
# sources each. Where a unit ends is decided by its sources' own names (a
# unit ends after a source whose name hashes to a multiple of eight, or at
# sixteen sources), not by their places in the list, so that a source added
# or removed changes its own unit only: the other units keep their sources,
# their compiles in the cache and the names that they may share without
# clashing. Each unit is a named group, called after its first source, so
# that a source can be taken out of it (kvx_test_separate); a source already
# taken out is left out. The test programs' units are made with the
# programs, the product's at the end (kvx_product_units).
function(kvx_units target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set(unit "")
  set(n_in_unit 0)
  foreach(src ${ARGN})
    get_property(alone SOURCE ${src} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION)
    if(alone)
      continue()
    endif()
    get_filename_component(name ${src} NAME_WE)
    if(unit STREQUAL "")
      set(unit ${target}_${name})
    endif()
    set_property(SOURCE ${src} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP ${unit})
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

# kvx_product_units(): in the test flavour, every library and program that
# is not a test program (those have their units already) compiles in unity
# units as well: the product's sources, like the tests', spend most of
# their compile on the headers they share. A static library keeps one
# object per source: the linker takes its members one by one, so that a
# program gets only the ones it needs (a main, a hook it overrides); an
# object library's objects are all linked where it is used.
# Called once, after every folder
# has defined its targets. The release build compiles each source alone,
# so that a source that lacks an include of its own still fails there.
function(kvx_product_units)
  kvx_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity OR NOT type MATCHES "^(OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(listed ${target} SOURCES)
    set(sources "")
    foreach(src ${listed})
      if(src MATCHES "\\.(cpp|c)$" AND NOT src MATCHES "^\\$<")
        get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
        list(APPEND sources ${src})
      endif()
    endforeach()
    kvx_units(${target} ${sources})
  endforeach()
  kvx_product_pch()
endfunction()

# kvx_targets_below(<dir> <out>): the targets that <dir> and the folders
# below it define.
function(kvx_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kvx_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# kvx_test_separate(<files...>): sources of a test program or, in the test
# flavour, of the product (relative to the calling folder) that compile
# alone, outside the unity units, because a file-local name of theirs (a
# constant, a helper, a macro) is also defined by another source of the
# same target, or because it holds a type of its own inside a type that
# another file declares (a unit is compiled as one file, so the compiler
# then takes the source for a header). Each is compiled as itself.
function(kvx_test_separate)
  foreach(file ${ARGN})
    set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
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

# kvx_product_pch(): in the test flavour, the product's libraries and
# programs share precompiled standard headers, the ones most of their
# sources include, as the test programs do. A precompiled header serves
# only compiles with the code-generation options it was made with: shared,
# static and object libraries compile -fPIC, programs -fPIE, so each kind
# reuses the header of a small owner library of its own
# (kvx_product_pch_owner); the compile definitions that differ from target
# to target are not tested by these headers. A target that compiles
# position-dependent code, or that has precompiled headers of its own,
# keeps its compile as it is. The product's sources spend about a quarter
# of their compile on these headers, even in units. Called by
# kvx_product_units. The release build precompiles nothing, so that a
# source that lacks an include of its own still fails there.
set(KVX_PRODUCT_PCH_HEADERS <algorithm> <array> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <span> <string>
    <string_view> <thread> <vector>)
function(kvx_product_pch)
  kvx_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT pic OR own OR reused OR NOT type MATCHES "^(OBJECT|STATIC|SHARED|MODULE)_LIBRARY$|^EXECUTABLE$")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      kvx_product_pch_owner(pie owner)
    else()
      kvx_product_pch_owner(pic owner)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
endfunction()

# kvx_product_pch_owner(<pic|pie> <out>): the object library that makes the
# precompiled header for one kind of code, made on first use. It compiles
# an empty source with the options of its kind: an object library compiles
# -fPIC of itself, and -fPIE, as a program does, when told so.
function(kvx_product_pch_owner kind out)
  set(owner kvx_product_pch_${kind})
  if(NOT TARGET ${owner})
    set(source ${CMAKE_BINARY_DIR}/kvx_product_pch.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "")
    add_library(${owner} OBJECT ${source})
    target_precompile_headers(${owner} PRIVATE ${KVX_PRODUCT_PCH_HEADERS})
    if(kind STREQUAL "pie")
      set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${owner} PRIVATE -fPIE)
    endif()
  endif()
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

# kvx_undefined_checks(): with the sanitizers, which targets report
# undefined behaviour through the sanitizers' runtime library, and which at
# a trap (the root CMakeLists.txt). The check that an object is of the
# class that a pointer to it claims (a static_cast down to another window,
# control or record class, a member call on an object of another class)
# needs the runtime library: the compiler leaves it out where it traps. So
# a target keeps the library and every check when one of its sources, or a
# header they include (at any depth, the project's own), declares a virtual
# function or an override, or when it links such a target. Every other
# target traps: it loses only that check on the standard library's streams,
# which it makes itself, and the text of a report (the trap's stack trace
# names the function, file and line). Its programs then load no runtime
# library: nothing of it to relocate at each start (the records of every
# check, most of a start's page faults) nor for the leak check to scan at
# each exit. The test programs' own sources have no undefined-behaviour
# checks (kvx_add_tests): they link the library only through what they link.
# Read at each configure, which scripts/test runs before every build.
function(kvx_undefined_checks)
  kvx_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(OBJECT|STATIC|SHARED|MODULE)_LIBRARY$|^EXECUTABLE$")
      continue()
    endif()
    kvx_has_virtual(target ${target} reaches)
    if(KVX_SHOW_UNDEFINED_CHECKS)
      message(STATUS "undefined-behaviour runtime ${reaches}: ${target}")
    endif()
    if(reaches)
      get_target_property(test ${target} KVX_TEST_PROGRAM)
      if(NOT test)
        target_compile_options(${target} PRIVATE -fno-sanitize-undefined-trap-on-error)
      endif()
      target_link_libraries(${target} PRIVATE ubsan)
    endif()
  endforeach()
endfunction()

# kvx_has_virtual(<target|file> <item> <out>): whether the target's sources
# (not a test program's) or the targets it links, or the file or the
# project's headers it includes, reach a declaration of a virtual function,
# at any depth (kvx_target_reaches_virtual, kvx_file_reaches_virtual). Each
# answer is kept. A target or file met again while it is being answered
# (static libraries that link each other, headers that include each other)
# counts as having none for now, and an answer "none" that depended on such
# a meeting is not kept, so that it is asked again from its own start.
function(kvx_has_virtual kind item out)
  set(key KVX_VIRTUAL_${kind}_${item})
  get_property(state GLOBAL PROPERTY ${key})
  if("${state}" STREQUAL "BUSY")
    set_property(GLOBAL PROPERTY KVX_VIRTUAL_CYCLE ON)
    set(${out} OFF PARENT_SCOPE)
    return()
  elseif(NOT "${state}" STREQUAL "")
    set(${out} ${state} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY ${key} BUSY)
  get_property(outer GLOBAL PROPERTY KVX_VIRTUAL_CYCLE)
  set_property(GLOBAL PROPERTY KVX_VIRTUAL_CYCLE OFF)
  cmake_language(CALL kvx_${kind}_reaches_virtual ${item} reaches)
  get_property(cycle GLOBAL PROPERTY KVX_VIRTUAL_CYCLE)
  if(reaches OR NOT cycle)
    set_property(GLOBAL PROPERTY ${key} ${reaches})
  else()
    set_property(GLOBAL PROPERTY ${key} "")
  endif()
  if(cycle OR outer)
    set_property(GLOBAL PROPERTY KVX_VIRTUAL_CYCLE ON)
  endif()
  set(${out} ${reaches} PARENT_SCOPE)
endfunction()

# kvx_any_has_virtual(<target|file> <out> <items...>): whether one of the
# targets or files does, asked in order until one does.
function(kvx_any_has_virtual kind out)
  set(reaches OFF)
  foreach(item ${ARGN})
    kvx_has_virtual(${kind} ${item} reaches)
    if(reaches)
      break()
    endif()
  endforeach()
  set(${out} ${reaches} PARENT_SCOPE)
endfunction()

function(kvx_target_reaches_virtual target out)
  set(reaches OFF)
  get_target_property(test ${target} KVX_TEST_PROGRAM)
  if(NOT test)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(files "")
    foreach(src ${sources})
      if(src MATCHES "\\.(cpp|c|h)$" AND NOT src MATCHES "^\\$<")
        get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
        list(APPEND files ${src})
      endif()
    endforeach()
    kvx_any_has_virtual(file reaches ${files})
  endif()
  if(NOT reaches)
    get_target_property(libs ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    set(linked "")
    foreach(lib ${libs} ${interface})
      if(lib MATCHES "^\\$<LINK_ONLY:(.*)>$")
        set(lib ${CMAKE_MATCH_1})
      endif()
      if(TARGET ${lib})
        get_target_property(aliased ${lib} ALIASED_TARGET)
        if(aliased)
          set(lib ${aliased})
        endif()
        get_target_property(imported ${lib} IMPORTED)
        if(NOT imported)
          list(APPEND linked ${lib})
        endif()
      endif()
    endforeach()
    kvx_any_has_virtual(target reaches ${linked})
  endif()
  set(${out} ${reaches} PARENT_SCOPE)
endfunction()

# A declaration outside a comment: "virtual ", or ") override" / ") final"
# after a parameter list (with const or noexcept between).
function(kvx_file_reaches_virtual file out)
  set(reaches OFF)
  if(EXISTS ${file})
    file(STRINGS ${file} found LIMIT_COUNT 1
         REGEX "^[^/]*virtual[ \t]|^[^/]*\\)( const)?( noexcept)? (override|final)")
    if(found)
      set(reaches ON)
    else()
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      get_filename_component(here ${file} DIRECTORY)
      set(headers "")
      foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
        if(EXISTS ${here}/${name})
          get_filename_component(header ${here}/${name} ABSOLUTE)
          list(APPEND headers ${header})
        elseif(EXISTS ${CMAKE_SOURCE_DIR}/${name})
          get_filename_component(header ${CMAKE_SOURCE_DIR}/${name} ABSOLUTE)
          list(APPEND headers ${header})
        endif()
      endforeach()
      kvx_any_has_virtual(file reaches ${headers})
    endif()
  endif()
  set(${out} ${reaches} PARENT_SCOPE)
endfunction()
