# Helpers shared by every folder's CMakeLists.txt.

# kvx_test_flavour(<target>): compiles the target with KVX_TEST_FLAVOUR
# defined in the test flavour only (see the root CMakeLists.txt), so that
# code serving tests alone (the clock override) is absent from releases.
function(kvx_test_flavour target)
  if(KVX_TEST_FLAVOUR)
    target_compile_definitions(${target} PRIVATE KVX_TEST_FLAVOUR)
  endif()
endfunction()

# kvx_add_tests([PATTERN <glob>] LIBS <targets...>): every tests/*_test.cpp
# of the calling folder (or those matching PATTERN, for a folder with two
# libraries) becomes one GoogleTest program named after its file, its cases
# registered with CTest one by one so that `ctest -j` runs them in parallel.
# Each links the tests' installation library kvxplattest as well. Programs
# named in SERIAL run alone.
function(kvx_add_tests)
  cmake_parse_arguments(ARG "" "PATTERN" "LIBS;SERIAL" ${ARGN})
  if(NOT ARG_PATTERN)
    set(ARG_PATTERN "*_test.cpp")
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${ARG_PATTERN})
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} kvxplattest GTest::gtest GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(serial)
    if(name IN_LIST ARG_SERIAL)
      set(serial RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KVX_BIN=${CMAKE_BINARY_DIR}/bin" ${serial})
  endforeach()
endfunction()
