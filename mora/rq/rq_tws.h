// The task work space (TWS) of the request handler main program (kvxrhmn)
// and of its processing task (kvxrhpt). Both programs declare this one
// layout, so that the request-queue library (kvxrq) finds its fields at the
// same place in either; the programs keep their own fields in `program`.
//
// The TWS lives in the task's own process (behind its TCB), so it holds
// ordinary pointers; nothing of it is shared between processes.
//
//   field              set by                         used by
//   cur_date/cur_time  rq_check_date, main program    main program
//   ipt_q              main program (KVXRHIPT)        removal of failed entries
//   ord_q              mr_init (KVXRHORD)             ordered list, file-id tracking
//   sched_q            rq_open_sched (KVXSHIPT)       forwarding, file-id tracking
//   ord_ctl            mr_init (croca part 15)        ordered list
//   first_entry        main program, mr_order_list    read area of one QUEUE_ENTRY
//   local_server       target initialisation          mr_add, forwarding, reports
//   local_rr           target initialisation          forwarding
//   report_to_rr       target initialisation          forwarding (first focal point)
//   origin_hops        routing data                   route lookup
//   route_table        routing data                   route lookup
//   del_q, xfer_q      file-id tracking               file-id tracking
//   ufid_first/last    file-id tracking               file-id tracking
//   sense_tbl          rq_init_sense_tbl              error levels
//   focal_list         main programs ("focals_list")  target initialisation
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/date.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"

struct ORD_CTL;
struct RQ_SENSE_TBL;

inline constexpr uint32_t RQ_TWS_SIZE = 159776;
// The read area holds the longest record a queue can carry.
inline constexpr size_t RQ_ENTRY_BUF_LEN = 65536;

struct RQ_TWS {
  mrx_date cur_date;
  mrx_time cur_time;
  CO_QUEUE_REC* ipt_q;
  CO_QUEUE_REC* ord_q;
  CO_QUEUE_REC* sched_q;
  ORD_CTL* ord_ctl;
  char local_server[64];
  RGN_REN local_rr;
  RGN_REN report_to_rr;
  uint16_t origin_hops;
  void* route_table;
  CO_QUEUE_REC* del_q;
  CO_QUEUE_REC* xfer_q;
  void* ufid_first;
  void* ufid_last;
  RQ_SENSE_TBL* sense_tbl;
  void* focal_list;
  alignas(16) uint8_t first_entry[RQ_ENTRY_BUF_LEN];
  uint8_t program[RQ_TWS_SIZE - RQ_ENTRY_BUF_LEN - 208];
};
static_assert(offsetof(RQ_TWS, first_entry) == 208);
static_assert(sizeof(RQ_TWS) == RQ_TWS_SIZE);

// Bytes of the focal point list (croca part 24: 32-bit dimension, 32-bit
// number of focal points, then `dimension` entries of 80 bytes), which the
// work space's focal_list copies whole.
inline uint32_t rq_focal_list_len(uint32_t dimension) { return dimension * 80 + 8; }

// The library's view of the calling program's work space.
inline RQ_TWS* rq_tws(CO_CTX ctx) { return static_cast<RQ_TWS*>(ctx); }
