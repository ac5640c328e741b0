# Run by ctest in a sanitized build (the root CMakeLists.txt): the programs
# and libraries keep the undefined-behaviour checks that kvx_undefined_checks
# (cmake/kvx.cmake) gives them. A library of windows and controls (classes
# with virtual functions) checks the dynamic type of its objects through the
# runtime library; the base library and a command-line program, without such
# classes, trap and do not load that library.
#   cmake -DBIN=<build>/bin -DTREE=<scratch folder> -P kvx_undefined_checks_test.cmake
cmake_minimum_required(VERSION 3.25)
set(failures "")

function(kvx_elf_facts file needed undefined)
  execute_process(COMMAND readelf -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed (${rc})")
  endif()
  execute_process(COMMAND nm -D --undefined-only ${file} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm -D ${file} failed (${rc})")
  endif()
  set(${needed} "${dynamic}" PARENT_SCOPE)
  set(${undefined} "${symbols}" PARENT_SCOPE)
endfunction()

# The window library: the dynamic-type check, through the runtime library.
kvx_elf_facts(${BIN}/libkvxguiwin.so needed undefined)
if(NOT needed MATCHES "libubsan\\.so")
  list(APPEND failures "libkvxguiwin.so does not load the undefined-behaviour runtime")
endif()
if(NOT undefined MATCHES "__ubsan_handle_dynamic_type_cache_miss")
  list(APPEND failures "libkvxguiwin.so does not check the dynamic type of its objects")
endif()

# The base library and the logon command: traps only, no runtime library.
foreach(file libkvxco.so kvxqlonrun)
  kvx_elf_facts(${BIN}/${file} needed undefined)
  if(needed MATCHES "libubsan\\.so")
    list(APPEND failures "${file} loads the undefined-behaviour runtime")
  endif()
  if(undefined MATCHES "__ubsan_handle")
    list(APPEND failures "${file} reports undefined behaviour through the runtime, not at a trap")
  endif()
endforeach()

# The walk itself, on a small tree: what counts as a declaration, through
# which includes, and headers that include each other.
set(CMAKE_SOURCE_DIR ${TREE})
include(${CMAKE_CURRENT_LIST_DIR}/kvx.cmake)
file(REMOVE_RECURSE ${TREE})
file(WRITE ${TREE}/lib/shape.h "struct Shape {\n  virtual ~Shape();\n};\n")
file(WRITE ${TREE}/lib/circle.h "#include \"lib/shape.h\"\nstruct Circle : Shape {\n  ~Circle() override;\n};\n")
file(WRITE ${TREE}/lib/sized.h "struct Sized {\n  int width() const final;\n};\n")
file(WRITE ${TREE}/lib/plain.h "// Not a virtual class: Size() override in a comment is none either.\nstruct Plain {\n  int virtual_size;\n};\n")
file(WRITE ${TREE}/lib/a.h "#include \"b.h\"\n#include \"circle.h\"\n")
file(WRITE ${TREE}/lib/b.h "#include \"a.h\"\n")
file(WRITE ${TREE}/lib/loop.h "#include \"a.h\"\n")
file(WRITE ${TREE}/uses_circle.cpp "#include \"lib/circle.h\"\n")
file(WRITE ${TREE}/uses_plain.cpp "#include <iostream>\n#include \"lib/plain.h\"\n#include \"lib/missing.h\"\n")
file(WRITE ${TREE}/uses_loop.cpp "#include \"lib/loop.h\"\n")
foreach(case "shape.h;ON" "circle.h;ON" "sized.h;ON" "plain.h;OFF" "../uses_circle.cpp;ON"
        "../uses_plain.cpp;OFF" "../uses_loop.cpp;ON" "b.h;ON")
  list(GET case 0 name)
  list(GET case 1 expected)
  get_filename_component(file ${TREE}/lib/${name} ABSOLUTE)
  kvx_has_virtual(file ${file} got)
  if(NOT got STREQUAL expected)
    list(APPEND failures "${name}: ${got}, not ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE ${TREE})

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "undefined-behaviour checks:\n  ${text}")
endif()
message(STATUS "undefined-behaviour checks: as kvx_undefined_checks gives them")
