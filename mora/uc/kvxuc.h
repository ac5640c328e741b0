// kvxuc, the change-file half of the profile library: what every module of
// the library and its callers share, the return codes and the version
// registration. Codes of the base library and of the server pass unchanged.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

inline constexpr uint16_t UC_ERR_NO_MEMORY = 24833;   // 0x6101 no memory (message KVXUC001E)
inline constexpr uint16_t UC_ERR_CF_NAME = 24848;     // 0x6110 a change-file name where none is allowed
inline constexpr uint16_t UC_ERR_DATA_NAME = 24849;   // 0x6111 a data-file name where none is allowed
inline constexpr uint16_t UC_ERR_NO_TYPE = 24856;     // 0x6118 no such change-file type
inline constexpr uint16_t UC_ERR_NO_KEY = 24903;      // 0x6147 short name not in the access-key table
inline constexpr uint16_t UC_RC_NO_BLOCK = 297;       // no memory for a request block
inline constexpr uint16_t UC_ERR_CONT = 24837;        // 0x6105 something to report, the work went on
inline constexpr uint16_t UC_ERR_STOP = 24838;        // 0x6106 a callback ended the work

// Registers the library's build date and time with the base library
// (library 13); every exported operation calls it on entry.
void uc_ver_reg(CO_CTX ctx);
