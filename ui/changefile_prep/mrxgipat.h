// The attributes of a general change file's objects: the capture of their
// default and actual attributes before they go into a change file.
//
// gi_ag_capture_attr, for each header of an array: a delete object and a
// remote file are left alone (the target decides their attributes); every
// other object takes the defaults where override_attrs leaves a value to
// the file; a named file then takes its size and time stamps, and the
// owner, group, UNIX and general bits it does not override, from the file
// itself. The NetWare bits never come from the file. A named file that is
// missing or is a directory keeps its defaults and saves a message for the
// caller's message list; the first such problem is the result.
#pragma once
#include <cstdint>

#include "mora/cc/cc_agdrv.h"

inline constexpr uint16_t GI_AG_RC_MEMORY = 28673;     // 0x7001 no memory for the attribute buffer
inline constexpr uint16_t GI_AG_RC_DIRECTORY = 28700;  // a named file is a directory
inline constexpr uint16_t GI_AG_RC_MISSING = 28701;    // a named file does not exist

// 0, the code of the first problem (GI_AG_RC_DIRECTORY, GI_AG_RC_MISSING),
// or GI_AG_RC_MEMORY at once when the buffer cannot be had (the objects
// from the current one on are not handled).
uint16_t gi_ag_capture_attr(ag_moh_info* objects, unsigned short count);
