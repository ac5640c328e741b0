# The message catalog: kvxmsggen turns messages/*.msg into bin/kvxcomsg.cat
# (beside the programs), the header mora/co/kvxmsg.h (message constants) and
# the message-name table compiled into kvxco; mora/co/msg/<source>.h holds
# the constants of one source. Included by mora/co/CMakeLists.txt
# after the target of the base library's modules (kvxco_objects) exists.
add_executable(kvxmsggen ${CMAKE_CURRENT_LIST_DIR}/kvxmsggen.cpp)
set_target_properties(kvxmsggen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

file(GLOB kvx_message_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.msg)
set(kvx_msg_gen ${CMAKE_BINARY_DIR}/gen/mora/co)
# One header of constants per message source (mora/co/msg/<source>.h).
set(kvx_msg_headers)
foreach(source IN LISTS kvx_message_sources)
  get_filename_component(module ${source} NAME_WE)
  list(APPEND kvx_msg_headers ${kvx_msg_gen}/msg/${module}.h)
endforeach()
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/bin/kvxcomsg.cat ${kvx_msg_gen}/kvxmsg.h ${kvx_msg_gen}/kvxmsgnames.cpp
         ${kvx_msg_headers}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kvx_msg_gen} ${CMAKE_BINARY_DIR}/bin
  COMMAND kvxmsggen build ${CMAKE_BINARY_DIR}/bin/kvxcomsg.cat ${kvx_msg_gen}/kvxmsg.h
          ${kvx_msg_gen}/kvxmsgnames.cpp ${kvx_message_sources}
  DEPENDS kvxmsggen ${kvx_message_sources}
  COMMENT "Building the message catalog"
  VERBATIM)
add_custom_target(kvxco_messages DEPENDS ${CMAKE_BINARY_DIR}/bin/kvxcomsg.cat ${kvx_msg_gen}/kvxmsg.h)
target_sources(kvxco_objects PRIVATE ${kvx_msg_gen}/kvxmsgnames.cpp)
target_include_directories(kvxco_objects PUBLIC ${CMAKE_BINARY_DIR}/gen)
add_dependencies(kvxco_objects kvxco_messages)

# Every message that the code logs has a catalog text.
add_test(NAME message_catalog_check
         COMMAND kvxmsggen check ${CMAKE_SOURCE_DIR} -- ${kvx_message_sources})

# Tests build catalogs of their own from these sources plus test messages.
# Written only when its text changes, so that a configure with nothing new
# recompiles nothing that includes it.
file(CONFIGURE OUTPUT ${kvx_msg_gen}/kvxmsgsrc.h
     CONTENT "// Generated: where the message sources and the catalog producer are.
#pragma once
#define KVX_MESSAGE_DIR \"${CMAKE_CURRENT_LIST_DIR}\"
#define KVX_MSGGEN \"${CMAKE_BINARY_DIR}/tools/kvxmsggen\"
")
