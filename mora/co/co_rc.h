// Return codes of the base library (kvxco).
//
// Every operation returns a 16-bit code: 0 is success. Most codes of the
// library are decimal numbers between 254 and 392; the file services use
// X'2101' to X'2115' and X'2007' for the end of a directory listing; the
// base configuration reader returns X'FFFF' after any reported error.
// Each module adds its codes here, in numeric order, with the operation
// that returns them.
#pragma once
#include <cstdint>

inline constexpr uint16_t CO_OK = 0;

inline constexpr uint16_t CO_RC_TIMEOUT = 258;           // timed wait ended (or stop pending)
inline constexpr uint16_t CO_RC_LOG_ERROR = 276;         // message log stopped for the task
inline constexpr uint16_t CO_RC_SEM_ERROR = 279;         // semaphore operation failed
inline constexpr uint16_t CO_RC_TASK_START_FAILED = 281; // co_create_task: start failed
inline constexpr uint16_t CO_RC_TASK_UNKNOWN = 288;      // co_create_task: name in no table
inline constexpr uint16_t CO_RC_BAD_SIGNAL = 292;        // co_set_signal/co_get_signal: not 1..5
inline constexpr uint16_t CO_RC_LOG_WRITE = 308;         // message text too long or write failed
inline constexpr uint16_t CO_RC_API_LOG_ERROR = 309;     // API trace stopped for the task

inline constexpr uint16_t CO_RC_CFG_ERROR = 0xFFFF;      // co_get_cfg: error already reported
