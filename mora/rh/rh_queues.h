// The transmission-queue functions of the request-block API server: the
// queue list ('LQ', tcq_listing.cpp), the display of one queue
// ('DQ', tcq_display.cpp), queue and component management ('MQ', 'MC',
// tcq_manage.cpp), and what they share: the checks on entry, the state of
// the communication components and the queue scan (tcq_common.cpp,
// tcq_scan.cpp). The queues themselves are the two administration
// libraries': kvxtcl (SNA/DS queues) and kvxsa (STS and local queues).
//
// Blocks: mora/rb/rb_queues.h. Lists live under anchors of the session's
// handle table: a queue list (RBH_ANCHOR_TCQ_LIST), a display list
// (RBH_ANCHOR_TCQ_DISPLAY) and the library's handle of a purge the session
// started (RBH_ANCHOR_TCQ_PURGE), which is the only purge it may follow.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mora/co/task.h"
#include "mora/rb/rb_queues.h"
#include "mora/rh/rh_int.h"

inline constexpr uint16_t RBH_ANCHOR_TCQ_LIST = 19;
inline constexpr uint16_t RBH_ANCHOR_TCQ_DISPLAY = 20;
inline constexpr uint16_t RBH_ANCHOR_TCQ_PURGE = 21;

// ---- the handlers ----------------------------------------------------------------------
uint16_t rb_list_tcq(CO_CTX ctx, void* block);
uint16_t rb_display_tcq(CO_CTX ctx, void* block);
uint16_t rb_manage_tcq(CO_CTX ctx, void* block);
uint16_t rb_manage_comms(CO_CTX ctx, void* block);

// The most queues a list holds.
inline constexpr uint16_t TCQ_LIST_MAX = 1000;
inline constexpr uint32_t TCQ_INTERNAL_BLOCK = 29696;

// A queue list: `count` TCQ_ENTRY records of at most `size`, handed out from
// `index`; `cut` when the scan reached the capacity with queues left.
struct TCQ_LIST {
  uint16_t count;
  uint16_t index;
  uint16_t size;
  uint16_t cut;
  uint8_t entries[TCQ_LIST_MAX][TCQ_ENTRY_SIZE];
};

namespace rh {

// One queue of a list, as its fields.
struct TcqQueue {
  std::string connection;  // empty for a local queue
  std::string alias;
  uint16_t status = 0;
  uint16_t type = 0;
  uint32_t distributions = 0;
};
TcqQueue tcq_at(const TCQ_LIST& list, uint16_t i);
// The name that the messages and the scheduler library give a queue: the
// connection for SNA/DS and STS command queues, else the alias.
std::string tcq_name(const TcqQueue& q);
// Writes a connection name into a block's 16-byte field (no terminator
// when it has 16 characters; the next field is left alone).
void put_connection(Block& b, size_t offset, const std::string& name);

// The checks on entry of the three functions: a server without
// communications serves only local queues (`local_only`: the queue type
// asked is exactly 8 and names no connection), then the rights `rights`;
// 0 or the refusal.
uint16_t tcq_entry_checks(CO_CTX ctx, const Block& b, bool local_only, uint32_t rights);

// The communication status word and the libraries' count of queues; the
// queue-type mask may be narrowed. 0, a library's not-started or
// not-available code, RB_RC_NO_QTYPE, or another library code.
uint16_t get_comm_status(CO_CTX ctx, uint16_t* qtypes, uint16_t* status, uint16_t* count);
// True for the results after which a caller of get_comm_status goes on.
bool comm_status_goes_on(uint16_t rc);
// The message text of a queue-type mask.
std::string build_qtype(uint16_t mask);

// The queue scan (tcq_scan.cpp): the queues that the
// LQ-layout block's name, name kind, queue types and queue states select,
// into `list`: 0, RB_MAX_DISP_SIZE (cut at the capacity), RB_RC_NO_QUEUES,
// RB_RC_INTERNAL (no memory, connections unreadable) or a library's code.
uint16_t manage_connection(CO_CTX ctx, const Block& lq, TCQ_LIST& list);
uint16_t manage_targetnames(CO_CTX ctx, const Block& lq, TCQ_LIST& list);
// 1 when the name holds * or ? (double-byte characters walked whole).
int check_wildcard(CO_CTX ctx, const char* name);
// Sorts the list by alias.
uint16_t conn_sort(CO_CTX ctx, TCQ_LIST& list);

// The queues that a display or a management block names, resolved as a
// first call does (a connection name, else the alias, of the queue types
// asked): 0 with the list, RB_RC_NO_MEMORY, or the scan's code.
uint16_t tcq_resolve(CO_CTX ctx, const Block& b, size_t conn_at, size_t alias_at, size_t type_at,
                     std::unique_ptr<TCQ_LIST>& list);

}  // namespace rh
