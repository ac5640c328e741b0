// The installation's file-system library: local file names as this file
// system spells them. Its entries are plain C functions, called by the file
// services and the request processing task.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Converts the 256-byte local file name in place for this file system: the
// backslashes of names written on other platforms become '/'. Answers 0, or
// non-zero (and leaves the buffer as it was) when the 256 bytes hold no
// terminating zero byte.
uint16_t ss_user_loc_name(char* name);

#ifdef __cplusplus
}
#endif
