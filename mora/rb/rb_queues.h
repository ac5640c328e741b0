// The blocks of the transmission-queue functions of the request-block API:
// the queue list ('LQ'), the display of one queue's distributions ('DQ'),
// the management of queues ('MQ') and of the transmission components
// ('MC'), the queue entry of a list (TCQ_ENTRY, also as the record
// tcq_entry) and the list's selection (rb_filter_tcq).
//
// Block layouts (offsets from the start of the block, behind RB_COMMON; the
// list handle is the header's anchor word at 16, the list flags at 20):
//
// 'LQ': 28 queues u16 (out)   30 communication status u16 (out)
//   32 entry count u16 (in: room, out: returned)   34 reserved[2]
//   36 name[64] (connection or target; * and ? allowed)   100 name kind u16
//   (1 connection, 0 target)   102 queue types u16   104 queue states u16
//   (0 all, 1 busy, 2 held, 255 no list)   106 reserved[2]   108 entries of
//   88 bytes. Answer length 108 + 88 x returned.
// 'DQ': 28 connection[16]   44 alias[64]   108 queue type u16   110 reserved
//   112 queue status u16   114 entry count u16   116 entry length u16
//   118 start offset u16   120 start distribution u32   124 distributions
//   u32   128 entries. Answer length 128 + count x length.
// 'MQ': 28 connection[16]   44 action u16   46 complete u16   48 distribution
//   number u32   52 total u16   54 num u16   56 token and generation[8]
//   64 alias[64]   128 queue type u16.
// 'MC': 28 action u16   30 quiesce option u16.
//
// TCQ_ENTRY (88): 0 connection[16] (empty for a local queue)   16 alias[64]
//   (remote server, or the local target)   80 queue status u16   82 queue
//   type u16   84 distributions u32.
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
// The server list that follows it at 620, inside the entry's length (the
//   answer's entry length then covers it): 620 servers u16   622 2 bytes
//   624 DISTN_SERVER rows of 68 bytes {0 targets u16, 2 bytes, 4 server
//   name[64]}.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"

inline constexpr uint16_t RB_LIST_TCQ = rb_code('L', 'Q');
inline constexpr uint16_t RB_DISPLAY_TCQ = rb_code('D', 'Q');
inline constexpr uint16_t RB_MANAGE_TCQ = rb_code('M', 'Q');
inline constexpr uint16_t RB_MANAGE_COMMS = rb_code('M', 'C');

// ---- return codes of these functions -------------------------------------------------
inline constexpr uint16_t RB_RC_BAD_ACTION = 0x3060;   // action not accepted
inline constexpr uint16_t RB_RC_NO_COMMS = 0x3061;     // refused in a server without communications
inline constexpr uint16_t RB_RC_NO_QTYPE = 0x3144;     // no queue type left after the status check
inline constexpr uint16_t RB_MAX_DISP_SIZE = 0x3145;   // the queue list was cut at its capacity
inline constexpr uint16_t RB_RC_MANY_QUEUES = 0x3159;  // more than one queue matches
inline constexpr uint16_t RB_RC_MANY_SERVERS = 0x3160; // a distribution's server list was cut
inline constexpr uint16_t RB_RC_NO_QUEUES = 0x3161;    // no queue matches

// ---- queue types (a filter combines them as bits) ------------------------------------
inline constexpr uint16_t TCQ_SNADS = 1;
inline constexpr uint16_t TCQ_CMD = 2;
inline constexpr uint16_t TCQ_XFER = 4;
inline constexpr uint16_t TCQ_LOCAL = 8;

// ---- TCQ_ENTRY -------------------------------------------------------------------------
inline constexpr size_t TCQ_CONN = 0;
inline constexpr size_t TCQ_CONN_LEN = 16;
inline constexpr size_t TCQ_ALIAS = 16;
inline constexpr size_t TCQ_ALIAS_LEN = 64;
inline constexpr size_t TCQ_STATUS = 80;
inline constexpr size_t TCQ_TYPE = 82;
inline constexpr size_t TCQ_DISTS = 84;
inline constexpr size_t TCQ_ENTRY_SIZE = 88;

// A transmission queue's identity as the GUI passes it by value: the
// connection name, NUL-padded.
struct tc_queue_id {
  char connection_name[TCQ_CONN_LEN];
};

// TCQ_ENTRY as a record, for the readers that keep the list's entries and
// point into them (the GUI's queue windows).
struct tcq_entry {
  tc_queue_id queue_id;
  char alias[TCQ_ALIAS_LEN];
  uint16_t queue_status;  // 0x0008 the target is held; any other bit the queue is held
  uint16_t queue_type;
  uint32_t distributions;
};
static_assert(sizeof(tc_queue_id) == TCQ_CONN_LEN && sizeof(tcq_entry) == TCQ_ENTRY_SIZE &&
              offsetof(tcq_entry, queue_id) == TCQ_CONN && offsetof(tcq_entry, alias) == TCQ_ALIAS &&
              offsetof(tcq_entry, queue_status) == TCQ_STATUS && offsetof(tcq_entry, queue_type) == TCQ_TYPE &&
              offsetof(tcq_entry, distributions) == TCQ_DISTS);
inline constexpr uint16_t TCQ_TARGET_HELD = 0x0008;

// ---- 'LQ' --------------------------------------------------------------------------------
inline constexpr size_t RB_LQ_QUEUES = 28;
inline constexpr size_t RB_LQ_COMM_STATUS = 30;
inline constexpr size_t RB_LQ_COUNT = 32;
inline constexpr size_t RB_LQ_NAME = 36;
inline constexpr size_t RB_LQ_NAME_LEN = 64;
inline constexpr size_t RB_LQ_NAME_KIND = 100;
inline constexpr size_t RB_LQ_TYPES = 102;
inline constexpr size_t RB_LQ_STATES = 104;
inline constexpr size_t RB_LQ_ENTRIES = 108;
inline constexpr uint16_t RB_LQ_NO_LIST = 255;  // queue states: the status word only

// The selection of an 'LQ' request, 36..107 of the block: what the queue
// windows keep in their settings and the command line's STAT builds.
struct rb_filter_tcq {
  char qname[RB_LQ_NAME_LEN];  // "*" every name
  uint16_t qname_mask;         // 1 qname names connections, 0 targets
  uint16_t qtypes;             // TCQ_* bits
  uint16_t qstates;            // 0 all, 1 busy, 2 held
  uint16_t reserved;
};
static_assert(sizeof(rb_filter_tcq) == RB_LQ_ENTRIES - RB_LQ_NAME &&
              offsetof(rb_filter_tcq, qname_mask) == RB_LQ_NAME_KIND - RB_LQ_NAME &&
              offsetof(rb_filter_tcq, qtypes) == RB_LQ_TYPES - RB_LQ_NAME &&
              offsetof(rb_filter_tcq, qstates) == RB_LQ_STATES - RB_LQ_NAME);

// ---- 'DQ' --------------------------------------------------------------------------------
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

// ---- 'MQ' --------------------------------------------------------------------------------
inline constexpr size_t RB_MQ_CONN = 28;
inline constexpr size_t RB_MQ_ACTION = 44;
inline constexpr size_t RB_MQ_COMPLETE = 46;
inline constexpr size_t RB_MQ_DIST = 48;
inline constexpr size_t RB_MQ_TOTAL = 52;
inline constexpr size_t RB_MQ_NUM = 54;
inline constexpr size_t RB_MQ_TOGEN = 56;
inline constexpr size_t RB_MQ_ALIAS = 64;
inline constexpr size_t RB_MQ_TYPE = 128;
inline constexpr size_t RB_MQ_LEN = 130;
inline constexpr uint16_t MQ_HOLD = 0, MQ_RELEASE = 1, MQ_PURGE = 2, MQ_DELETE = 3, MQ_PRIORITY = 4;

// ---- 'MC' --------------------------------------------------------------------------------
inline constexpr size_t RB_MC_ACTION = 28;
inline constexpr size_t RB_MC_QUIESCE_OPT = 30;
inline constexpr size_t RB_MC_LEN = 32;

// ---- DISTN_ENTRY and its server list ---------------------------------------------------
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
inline constexpr uint16_t DISTN_SERVER_LIST = 15;  // the vector id of a server list

struct DISTN_SERVER {
  uint16_t target_count;
  uint8_t reserved[2];
  char server_name[64];
};
static_assert(sizeof(DISTN_SERVER) == 68 && offsetof(DISTN_SERVER, server_name) == 4);
// The names the GUI's distribution windows use.
using distn_entry = DISTN_ENTRY;
using distn_server = DISTN_SERVER;
inline constexpr size_t DISTN_SERVER_COUNT = DISTN_ENTRY_LEN;
inline constexpr size_t DISTN_SERVERS = DISTN_SERVER_COUNT + 4;

// The server rows an entry of `len` bytes holds: as many as its count
// says and its length has room for.
inline size_t distn_server_rows(const uint8_t* entry, size_t len) {
  if (len < DISTN_SERVERS) return 0;
  return std::min<size_t>(co::bytes::load16le(entry + DISTN_SERVER_COUNT),
                          (len - DISTN_SERVERS) / sizeof(DISTN_SERVER));
}
// Row `i` of the entry's server list (i below distn_server_rows).
inline DISTN_SERVER distn_server_row(const uint8_t* entry, size_t i) {
  const uint8_t* row = entry + DISTN_SERVERS + i * sizeof(DISTN_SERVER);
  DISTN_SERVER out{};
  out.target_count = co::bytes::load16le(row);
  std::memcpy(out.server_name, row + offsetof(DISTN_SERVER, server_name), sizeof out.server_name);
  return out;
}
