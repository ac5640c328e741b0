// The blocks of the transmission-queue functions of the request-block API:
// the queue list ('LQ'), the display of one queue's distributions ('DQ'),
// the management of queues ('MQ') and of the transmission components
// ('MC'), and the queue entry of a list (TCQ_ENTRY).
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
#pragma once
#include <cstddef>
#include <cstdint>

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
