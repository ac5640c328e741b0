// kvxschd's changes of recorded CM status that no work on the target makes:
// the update-CM request (sh_updcm_rpt, sh_updcm.cpp) and the completion of
// a target's reboot (sh_reboot_comp and the install-report template with
// its address list, sh_reboot.cpp).
//
// Locks: sh_updcm_rpt takes the work-area lock itself and holds it but
// for one release after the CM status was set pending; sh_reboot_comp
// touches no work-area data and runs with or without it.
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/sw/sh.h"

// The queue that holds the install reports of one reboot completion
// between its two steps.
inline constexpr char SH_REBOOT_QUEUE[] = "KVXSHRBT";
// A reboot-completed report whose install reports wait in SH_REBOOT_QUEUE.
inline constexpr uint16_t SH_ST_REBOOT_PREPARED = 110;
// The queue that holds the report an update-CM request stands for between
// its making and its move to "KVXRHIPT", and the status of the request in
// "KVXSHIPT" once it does: a request found again with it only sends on
// what waits there and then goes itself.
inline constexpr char SH_UPDCM_QUEUE[] = "KVXSHUCM";
inline constexpr uint16_t SH_ST_UPDCM_REPORT_READY = 111;
// One of the two queues above, open exclusively for one step: a failed
// open ends the process at `point` (sh_log_and_abort).
class SH_OWN_QUEUE {
 public:
  SH_OWN_QUEUE(CO_CTX ctx, const char* name, uint32_t point);
  ~SH_OWN_QUEUE() { co_close_secq(ctx_, q_); }
  SH_OWN_QUEUE(const SH_OWN_QUEUE&) = delete;
  SH_OWN_QUEUE& operator=(const SH_OWN_QUEUE&) = delete;
  CO_QUEUE_REC* get() const { return q_; }

 private:
  CO_CTX ctx_;
  CO_QUEUE_REC* q_ = nullptr;
};
// Bytes that an install report has beyond the reboot report: its address
// list vector with the vector's head.
inline constexpr uint16_t SH_INST_RPT_EXTRA = 116;
inline constexpr uint16_t SH_ADDR_LIST_LEN = 112;

// The names of an install report's address list, each 8 bytes, zero-filled.
struct SH_RGN_REN {
  char rgn[8];
  char ren[8];
};
struct SH_ADDR_NAMES {
  SH_RGN_REN originator;
  SH_RGN_REN origin_server;
  SH_RGN_REN server;
  char target_ren[8];
};

// The update-CM request in hand (its record `recid` in "KVXSHIPT"):
// afterwards it is on "KVXRHIPT" as its update-CM report or failure report,
// and any report that the change stands for is there before it.
void sh_updcm_rpt(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length);

// Completes the reboot of the entry's target: for a reboot-completed report
// (type 31) in "KVXSHIPT" at `recid`, or for an update-CM report (type 38)
// in hand only, which no step of the input queue touches. True when the
// report was taken care of (a reboot report is then off the input queue);
// false, with nothing changed, when a name of its address list has no
// target record: the caller passes it on without the completion.
bool sh_reboot_comp(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length);

// Reads the names of the report's address list from the target records:
// false, with the name that has no record (or no dot) in *missing, when
// one cannot be had.
bool sh_addr_names(CO_CTX ctx, const QUEUE_ENTRY* report, SH_ADDR_NAMES* names, std::string* missing);
// Fills `tmpl` (`size` bytes, at least the fixed part, the end marker and
// the address list) as the install report of the reboot report's target.
void sh_bld_inst_rpt(CO_CTX ctx, const QUEUE_ENTRY* report, const SH_ADDR_NAMES& names, QUEUE_ENTRY* tmpl,
                     uint32_t size);
// Appends the 112-byte address list (vector 12) to the entry in a buffer
// of `size` bytes, and clears its connection name.
void add_addrlist(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t size, const SH_ADDR_NAMES& names);
// Splits "RGN.REN" into two 8-byte fields: false when it has no dot.
bool target_to_rgn_ren(CO_CTX ctx, char rgn[8], char ren[8], const char* name);
