// The request listing (LSRQ): its listers, which page through the server's
// answers, and the layouts that show each listed item. The layouts call
// back into the listers for the short lists of their statistics blocks.
//
// Display mode bits: 0x01 short (one line an item), 0x02 base, 0x04
// details, 0x08 statistics, 0x80 the first item of a short list.
//
// Every record a layout reads lies inside the answer block that brought it
// (the lister checked that the answer's count of records fits the block),
// or in a buffer of the record's full length (root and function records
// read with 'QE').
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/qlon_reqid.h"

inline constexpr uint16_t kDispShort = 0x01, kDispBase = 0x02, kDispDetails = 0x04, kDispStats = 0x08,
                          kDispFirst = 0x80;

// ---- listers: each sets *count to 0 and adds one a displayed record ----------------------
// The entries of the request handler's input (queue 1) or ordered queue (2).
// `display`: false only counts what the queue holds.
uint16_t list_enq_req(CO_CTX ctx, uint16_t queue, const ReqSelection& sel, uint16_t mode, uint32_t* count,
                      bool display = true);
// Whether the request of `sel` waits in the request handler's input or
// ordered queue (nothing is shown): one the handler has not taken in yet,
// or one whose entry it set aside.
bool clim_waits_in_rh_queues(CO_CTX ctx, const ReqSelection& sel);
uint16_t list_reqs(CO_CTX ctx, const ReqSelection& sel, uint16_t mode, uint32_t* count);
uint16_t list_subreqs(CO_CTX ctx, const ReqSelection& sel, uint16_t mode, uint32_t* count);
// The server subrequests of sel.server ("*": every server).
uint16_t list_srv_reqs(CO_CTX ctx, const ReqSelection& sel, uint16_t mode, uint32_t* count);
// The target subrequests of sel.target, one list per server of `servers`
// (none: one list for every server); every list runs, the largest rc counts.
uint16_t list_trg_reqs(CO_CTX ctx, const ReqSelection& sel, uint16_t mode, uint32_t* count,
                       const std::vector<std::string>& servers);

// ---- layouts -------------------------------------------------------------------------
// A queue entry of `len` bytes.
uint16_t display_enq_req(CO_CTX ctx, const uint8_t* entry, size_t len, uint16_t mode);
uint16_t display_req(CO_CTX ctx, const uint8_t* root, uint16_t mode);
uint16_t display_subreq(CO_CTX ctx, const uint8_t* root, const uint8_t* funct, uint16_t mode);
uint16_t display_srv_req(CO_CTX ctx, const uint8_t* root, const uint8_t* funct, const uint8_t* server, uint16_t mode);
uint16_t display_trg_req(CO_CTX ctx, const uint8_t* root, const uint8_t* funct, const uint8_t* target, uint16_t mode);
