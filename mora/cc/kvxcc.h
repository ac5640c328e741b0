// kvxcc: the change-file access library. This header holds what every module
// of the library and its callers share: the return codes, the read modes of
// the record readers and the version registration.
//
// Codes of the base library's file calls (open, seek, read, write, close)
// are passed through unchanged; the library's own codes are these.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

inline constexpr uint16_t CC_ERR_NO_DRV = 24577;      // 0x6001 driver record missing or unpack header not read
inline constexpr uint16_t CC_ERR_NO_MEMORY = 24578;   // 0x6002 no memory (or a bad open type for the older format)
inline constexpr uint16_t CC_ERR_SIGNATURE = 24579;   // 0x6003 not a change file of this format
inline constexpr uint16_t CC_ERR_VERSION = 24580;     // 0x6004 major version above CC_MAX_VERSION
inline constexpr uint16_t CC_ERR_SHORT_READ = 24581;  // 0x6005 the file does not hold what the format says here
inline constexpr uint16_t CC_ERR_SHORT_COUNT = 24583; // 0x6007 a transfer moved fewer bytes than it was to move
inline constexpr uint16_t CC_NO_REM_FILE = 24584;     // 0x6008 remote source object missing
inline constexpr uint16_t CC_NO_REM_ACCESS = 24585;   // 0x6009 remote source object not accessible
inline constexpr uint16_t CC_ERR_REM_CHECK = 24586;   // 0x600A remote source object fails its length or checksum
inline constexpr uint16_t CC_ERR_OLD_FORMAT = 24587;  // 0x600B a whole-file fetch met a change file of the older format
inline constexpr uint16_t CC_ERR_ADDM_MEMORY = 24588; // 0x600C no memory for a block of product records
inline constexpr uint16_t CC_ERR_LIST_MEMORY = 24589; // 0x600D no memory for a product listing
inline constexpr uint16_t CC_ERR_PRODUCTS = 24590;    // 0x600E the products section cannot be read

// Record readers that step through records take a read mode; any value but
// CC_READ_FIRST reads the next record (a next before any first reads the first).
inline constexpr uint16_t CC_READ_FIRST = 1;
inline constexpr uint16_t CC_READ_NEXT = 2;

// Registers the library's build date and time with the base library (library 1).
void cc_ver_reg(CO_CTX ctx);
