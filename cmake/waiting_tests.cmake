# Read by ctest in each test folder after its tests are defined: the tests
# that tests/waiting_tests.txt names take one job slot instead of
# KVX_TEST_WEIGHT (cmake/kvx.cmake) and carry the label "waits". A name
# that this folder does not define is passed over.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tests/waiting_tests.txt kvx_waiting REGEX "^[^#]")
if(kvx_waiting)
  set_tests_properties(${kvx_waiting} PROPERTIES PROCESSORS 1 LABELS waits)
endif()
