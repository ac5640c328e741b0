// The valid combinations of a target's mode, class and server name, which
// UPDTG checks a changed target against.
#pragma once
#include <cstdint>

struct REL_ROW {
  uint16_t mode_bits;
  uint16_t class_bits;
  uint16_t server_rule;  // 1 a server name allowed, 2 not allowed, 0 ends the table
};
inline constexpr int kRelRows = 14;
extern const REL_ROW rel_tbl[kRelRows + 1];

// The first row whose mode bits are all set in `mode` and whose class bits
// are all set in the class's five low bits: its index, or -1.
int rel_tbl_find(uint8_t mode, uint8_t target_class);
