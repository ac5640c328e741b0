// The display of one transmission queue's distributions ('DQ'): the words
// of its block and the record of each distribution it lists (DISTN_ENTRY).
// They sit here, below the request-block layouts (mora/rb/rb_queues.h
// includes this header), because the record translation of this library
// walks a 'DQ' answer too.
//
// Block layout (offsets from the start of the block, behind RB_COMMON):
// 'DQ': 28 connection[16]   44 alias[64]   108 queue type u16   110 reserved
//   112 queue status u16   114 entry count u16   116 entry length u16
//   118 start offset u16   120 start distribution u32   124 distributions
//   u32   128 entries. Answer length 128 + count x length.
//
// DISTN_ENTRY (620), one queued distribution of a 'DQ' answer: 0 dist_id
//   u32   4 request id[88]   92 subrequest id[16]   108 token and
//   generation[8] (its record on the queue: a purge or a priority names it)
//   116 status u16 (1 in progress)   118 origin u16   120 queue-entry type
//   u16   122 gfn_used u16   124 a global name (dc_glob) when gfn_used,
//   else a file name[256]   380 destination alias[64]   444 origin
//   alias[80]   524 source alias[80]   604 sequence number u32   608 date
//   (mrx_date)   612 flags u32   616 vector id u16 (DISTN_SERVER_LIST: the
//   server list follows; 0xFFFF: none)   618 its length u16.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t RB_DQ_CONN = 28;
inline constexpr size_t RB_DQ_ALIAS = 44;
inline constexpr size_t RB_DQ_TYPE = 108;
inline constexpr size_t RB_DQ_STATUS = 112;
inline constexpr size_t RB_DQ_COUNT = 114;
inline constexpr size_t RB_DQ_ENTRY_LEN = 116;
inline constexpr size_t RB_DQ_START_OFFSET = 118;
inline constexpr size_t RB_DQ_START_DIST = 120;
inline constexpr size_t RB_DQ_DISTS = 124;
inline constexpr size_t RB_DQ_ENTRIES = 128;
static_assert(RB_DQ_ALIAS == RB_DQ_CONN + 16 && RB_DQ_TYPE == RB_DQ_ALIAS + 64 && RB_DQ_COUNT == RB_DQ_STATUS + 2 &&
              RB_DQ_ENTRY_LEN == RB_DQ_COUNT + 2 && RB_DQ_ENTRIES == RB_DQ_DISTS + 4);

struct DISTN_ENTRY {
  uint32_t dist_id;
  uint8_t req_id[88];
  char subreq_id[16];
  uint8_t togen[8];
  uint16_t dist_status;
  uint16_t origin;
  uint16_t type;
  uint16_t gfn_used;
  uint8_t object[256];
  char dst_alias[64];
  char origin_alias[80];
  char src_alias[80];
  uint32_t seq_no;
  uint8_t date[4];
  uint32_t flags;
  uint16_t vector;
  uint16_t vector_len;
};
static_assert(sizeof(DISTN_ENTRY) == 620 && offsetof(DISTN_ENTRY, req_id) == 4 &&
              offsetof(DISTN_ENTRY, subreq_id) == 92 && offsetof(DISTN_ENTRY, togen) == 108 &&
              offsetof(DISTN_ENTRY, dist_status) == 116 && offsetof(DISTN_ENTRY, origin) == 118 &&
              offsetof(DISTN_ENTRY, type) == 120 && offsetof(DISTN_ENTRY, gfn_used) == 122 &&
              offsetof(DISTN_ENTRY, object) == 124 && offsetof(DISTN_ENTRY, dst_alias) == 380 &&
              offsetof(DISTN_ENTRY, origin_alias) == 444 && offsetof(DISTN_ENTRY, src_alias) == 524 &&
              offsetof(DISTN_ENTRY, seq_no) == 604 && offsetof(DISTN_ENTRY, date) == 608 &&
              offsetof(DISTN_ENTRY, flags) == 612 && offsetof(DISTN_ENTRY, vector) == 616 &&
              offsetof(DISTN_ENTRY, vector_len) == 618);
inline constexpr uint16_t DISTN_ENTRY_LEN = sizeof(DISTN_ENTRY);
