# Run after each link of a test program (cmake -P, kvx_add_tests): asks the
# program for its cases and writes them to CASES, one "Suite.Case" a line,
# as --gtest_filter takes them. ctest registers them from that list
# (cmake/kvx_register_tests.cmake) each time it runs, so that a change to
# tests/batched_suites.txt needs no new link.
#
#   cmake -DPROGRAM=<program> -DCASES=<file> -DTIMEOUT=<s> -P kvx_list_cases.cmake
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  TIMEOUT ${TIMEOUT} OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# The listing: a suite's line ("Suite." or "Prefix/Suite/0.  # TypeParam = T"),
# then its cases indented ("  Case/1  # GetParam() = ..."); the comments
# are not part of the names.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(cases "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " +#.*" "" line "${line}")
  if(line MATCHES "^  +([^ ]+)$")
    if(suite STREQUAL "")
      message(FATAL_ERROR "${PROGRAM} --gtest_list_tests: a case before any suite: ${line}")
    endif()
    string(APPEND cases "${suite}.${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(suite ${CMAKE_MATCH_1})
  endif()
endforeach()
file(WRITE ${CASES}.new "${cases}")
file(RENAME ${CASES}.new ${CASES})
