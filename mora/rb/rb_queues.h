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
// 'DQ': mora/co/distn.h, where the record translation reads it too.
// 'MQ': 28 connection[16]   44 action u16   46 complete u16   48 distribution
//   number u32   52 total u16   54 num u16   56 token and generation[8]
//   64 alias[64]   128 queue type u16.
// 'MC': 28 action u16   30 quiesce option u16.
//
// TCQ_ENTRY (88): 0 connection[16] (empty for a local queue)   16 alias[64]
//   (remote server, or the local target)   80 queue status u16   82 queue
//   type u16   84 distributions u32.
//
// DISTN_ENTRY (DISTN_ENTRY_LEN, 620): mora/co/distn.h.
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
#include "mora/co/distn.h"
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
