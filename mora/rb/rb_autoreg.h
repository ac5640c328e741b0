// Automatic target registration as the request handler receives it: every
// change of a local target's configuration, parameters or hardware goes to
// the request handler as an autoregistration report (queue-entry type 36,
// vector 17), and a session start of an unknown target that cannot be
// defined answers one of the codes below.
//
// Vector 17 (V_AUTOREG_VECTOR), from byte 5216 of the entry:
//   5216 id u16 = 17   5218 data length u16 = 20 + structure length
//   5220 action u32 (1 add, 2 update, 4 delete)   5224 structures u32 = 1
//   5228 structure type u32   5232 structure length u32
//   5236 the structure   then 4 zero bytes
// The entry is 5220 + data length bytes when it is handed to the queue,
// which ends the vector chain behind it.
#pragma once
#include <cstdint>

inline constexpr uint32_t RB_AUTOREG_ADD = 1;
inline constexpr uint32_t RB_AUTOREG_UPDATE = 2;
inline constexpr uint32_t RB_AUTOREG_REPLACE = 3;  // an add or replace: reported as an add
inline constexpr uint32_t RB_AUTOREG_DELETE = 4;

inline constexpr uint32_t S_TARGET_CONFIG = 1;
inline constexpr uint32_t S_TARGET_PARMS = 2;
inline constexpr uint32_t S_TARGET_HW = 3;

// Parameters that one report carries; a longer set goes out in chunks.
inline constexpr uint16_t RB_AUTOREG_PARMS_PER_ENTRY = 100;

inline constexpr uint16_t RB_RC_NO_SHORT_NAME = 0x3074;
inline constexpr uint16_t RB_RC_SHORT_NAME_USED = 0x3075;
inline constexpr uint16_t RB_RC_OTHER_SERVER = 0x3076;
