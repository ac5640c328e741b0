# Read by ctest for each test program (the include file that kvx_add_tests
# writes sets the kvx_test_* variables first): registers the program's cases
# from the list its last link wrote (cmake/kvx_list_cases.cmake).
#
# Most cases finish in a fraction of the time their process takes to start
# (the sanitizers' runtime, the program's static registrations), so a suite
# that tests/batched_suites.txt names, one whose cases are all short and
# pass in one process (scripts/test-times --write), runs as one entry,
# "Suite.*", a process for all its cases; gtest's output names a case that
# fails. Every other case is an entry of its own, named as --gtest_filter
# takes it. With KVX_TEST_EACH_CASE (a configure option) every case is an
# entry of its own, for `ctest -R` of a single case of a batched suite.
# A disabled case is registered alone as disabled, and a batch leaves it out.
function(kvx_register_tests)
  if(NOT EXISTS ${kvx_test_cases})
    add_test(${kvx_test_program}_NOT_BUILT ${kvx_test_program}_NOT_BUILT)
    return()
  endif()
  if(NOT kvx_test_each_case)
    file(STRINGS ${kvx_test_batched} batched REGEX "^[^# ]+$")
    foreach(suite IN LISTS batched)
      set(batch_${suite} "")
    endforeach()
  endif()
  file(STRINGS ${kvx_test_cases} cases)
  set(batches "")
  set(properties WORKING_DIRECTORY ${kvx_test_dir} ENVIRONMENT ${kvx_test_env} PROCESSORS ${kvx_test_weight})
  foreach(case IN LISTS cases)
    string(REGEX REPLACE "\\..*" "" suite ${case})
    string(REGEX REPLACE "(^|[./])DISABLED_" "\\1" name ${case})
    if(NOT name STREQUAL case)
      add_test(${name} ${kvx_test_path} --gtest_filter=${case} --gtest_also_run_disabled_tests)
      set_tests_properties(${name} PROPERTIES DISABLED TRUE ${properties})
    elseif(DEFINED batch_${suite})
      if(NOT batch_${suite})
        set(batch_${suite} 1)
        list(APPEND batches ${suite})
      endif()
    else()
      add_test(${case} ${kvx_test_path} --gtest_filter=${case})
      set_tests_properties(${case} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${properties})
    endif()
  endforeach()
  # No skip expression for a batch: one skipped case would hide the verdict
  # of all the others.
  foreach(suite IN LISTS batches)
    add_test(${suite}.* ${kvx_test_path} --gtest_filter=${suite}.*)
    set_tests_properties(${suite}.* PROPERTIES ${properties})
  endforeach()
endfunction()
kvx_register_tests()
