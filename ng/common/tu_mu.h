// The SNA/DS message-unit encoding that the router and the sender share:
// structure identifiers and the control MUs both of them build, so that a
// CQMU or CRMU leaves either program byte for byte the same.
//
// Encoding (all numbers big-endian):
//   structure  LL(2, counts itself, the id and the data; X'8000' = more
//              segments follow) ID(2) data
//   sub-field  L(1, counts itself, the key and the value) key(1) value
//
//   CQMU  000E 1579 | 06 03 MU_ID(4) | 04 06 instance(2)              14 bytes
//   CRMU  LL   157A | 03 01 flags [| 06 03 MU_ID | 04 06 instance
//                   [| 04 04 last structure [| 0A 05 0(4) last byte(4)]]]
//                                                       7, 17, 21 or 31 bytes
//   PRMU  000A 157E | 06 03 MU_ID                                     10 bytes
//   SEMU  LL   1578 | 06 7D sense(4) [| 06 03 MU_ID | 04 06 instance] 10 or 20
//
// Writers return the length written; a buffer too small for the unit is the
// caller's fault and gives 0 (nothing usable was written).
#pragma once
#include <cstdint>
#include <span>

inline constexpr uint16_t MU_LLID_TPREFIX = 0x1570, MU_LLID_TCMD = 0x1571, MU_LLID_DEST = 0x1572,
                          MU_LLID_AGENT = 0x1573, MU_LLID_SERVER = 0x1574, MU_LLID_RPT_CMD = 0x1575,
                          MU_LLID_RPT_INFO = 0x1576, MU_LLID_REMU = 0x1577, MU_LLID_SEMU = 0x1578,
                          MU_LLID_CQMU = 0x1579, MU_LLID_CRMU = 0x157A, MU_LLID_CPREFIX = 0x157B,
                          MU_LLID_RPREFIX = 0x157C, MU_LLID_PRMU = 0x157E, MU_LLID_SUFFIX = 0x157F,
                          MU_LLID_RPT_TO = 0x1583, MU_LLID_RRMU = 0x1585, MU_LLID_RAMU = 0x1586,
                          MU_LLID_SNACR = 0x1532;
// The more-segments bit of LL and the largest segment.
inline constexpr uint16_t MU_MORE = 0x8000;
inline constexpr uint16_t MU_SEGMENT_MAX = 32767;
// A CRMU without a last byte sub-field.
inline constexpr uint32_t MU_NO_LAST_BYTE = 0xFFFFFFFF;

uint16_t tu_mu_cqmu(std::span<uint8_t> out, int32_t mu_id, int16_t instance);
// mu_id 0: the flags alone (a receiver's word about itself); last_struct
// 0: neither last structure nor last byte; last_byte MU_NO_LAST_BYTE: the
// last structure alone.
uint16_t tu_mu_crmu(std::span<uint8_t> out, int32_t mu_id, int16_t instance, uint8_t flags, uint16_t last_struct,
                    uint32_t last_byte);
uint16_t tu_mu_prmu(std::span<uint8_t> out, int32_t mu_id);
// mu_id 0: the sense code alone.
uint16_t tu_mu_semu(std::span<uint8_t> out, int32_t mu_id, int16_t instance, uint32_t sense);
