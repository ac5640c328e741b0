# Read by ctest in each test folder after its tests are defined: a test
# that tests/waiting_tests.txt names with a number of job slots (1 to 3)
# takes that many instead of KVX_TEST_WEIGHT (cmake/kvx.cmake); one that
# takes a single slot also carries the label "waits". A batched suite is
# named as its entry, "Suite.*", with the slots its process took; one not
# named keeps KVX_TEST_WEIGHT, which is as many as any of its cases took. A
# name that this folder does not define is passed over.
set(kvx_slots_file ${CMAKE_CURRENT_LIST_DIR}/../tests/waiting_tests.txt)
foreach(kvx_slots 1 2 3)
  file(STRINGS ${kvx_slots_file} kvx_named REGEX "^[^# ]+ ${kvx_slots}$")
  list(TRANSFORM kvx_named REPLACE " ${kvx_slots}$" "")
  if(kvx_named AND kvx_slots EQUAL 1)
    set_tests_properties(${kvx_named} PROPERTIES PROCESSORS 1 LABELS waits)
  elseif(kvx_named)
    set_tests_properties(${kvx_named} PROPERTIES PROCESSORS ${kvx_slots})
  endif()
endforeach()
