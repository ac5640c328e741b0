// Request records of the request handler database: the keyed file `userreq`
// holds each accepted request as a tree of records that share the request
// identifier, one family of operations per record type, the list filters
// over them, the lookup of a request's latest recursion and the purge of one
// recursion's whole tree.
//
// Record types (db_id, short name, structure, size):
//   17 rqr DB_REQ            4224   root of one recursion of a request
//   18 rqf DB_SUBREQ        10204   one function (subrequest)
//   19 fan rhdb_fanout      33404   one fan-out server of a function
//   20 rqd DB_SERVER_SUBREQ   980   one destination server (domain)
//   21 rqt DB_TARGET_SUBREQ  2092   one destination target
//   30 rqv rhdb_qvector     64620   the saved queue vectors of a function
//
// Every structure begins with the request head (offsets as the field
// descriptor lists address them):
//   0 req_id.user[16]  16 req_id.server[64]  80 seq_no u32  84 recursion_no u16
//   88 subreq_id[16]                                   (all but rqr)
//   104 dest_server: network name[8], target name[8]   (fan)
//   104 destination server name[64]                    (rqd, rqt)
//   168 destination target name[64]                    (rqt)
// The bodies behind the head belong to the request-handling subsystems; this
// library stores them unchanged as the field descriptor lists give them.
//
// Invariants the operations rely on (key layout of `userreq`):
//   1. All records of one request recursion share key bytes 4..31; the db_id
//      in bytes 0..3 separates the types.
//   2. A function's fan, rqd, rqt and rqv records carry its name in bytes 32..47.
//   3. Alternate key 2 (bytes 64..71) with target number 0 reaches exactly the
//      domain records of one server; key 3 (68..71) the target records of one
//      target.
//
// Locks: every function runs attached with the DBR_MEM semaphore held, taken
// by the exported caller (db_get, db_put, ... or the two exports below, which
// attach by themselves).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/reqid.h"
#include "mora/co/task.h"

// Root record of one recursion of a request.
struct DB_REQ {
  req_id id;
  uint16_t req_field1;
  char req_text[256];       // string of up to 255 characters
  uint8_t pad1[2];
  uint8_t req_block1[3016];
  uint8_t req_block2[152];
  uint8_t req_block3[64];
  uint8_t req_block4[10];
  uint16_t req_field2;
  uint8_t req_block5[64];
  uint8_t req_block6[54];
  uint8_t rh_block[512];    // the request handler's own block
  uint8_t pad2[2];
};
static_assert(sizeof(DB_REQ) == 4224);
static_assert(offsetof(DB_REQ, req_text) == 90);
static_assert(offsetof(DB_REQ, req_block1) == 348);
static_assert(offsetof(DB_REQ, req_block2) == 3364);
static_assert(offsetof(DB_REQ, req_block3) == 3516);
static_assert(offsetof(DB_REQ, req_block4) == 3580);
static_assert(offsetof(DB_REQ, req_field2) == 3590);
static_assert(offsetof(DB_REQ, req_block5) == 3592);
static_assert(offsetof(DB_REQ, req_block6) == 3656);
static_assert(offsetof(DB_REQ, rh_block) == 3710);

// One function (subrequest) of a request.
struct DB_SUBREQ {
  req_id id;
  char subreq_id[16];
  uint8_t sub_block1[4276];
  char sub_text[258];       // string of up to 257 characters
  uint8_t sub_block2[5054];
  uint8_t rh_block[512];
};
static_assert(sizeof(DB_SUBREQ) == 10204);
static_assert(offsetof(DB_SUBREQ, subreq_id) == 88);
static_assert(offsetof(DB_SUBREQ, sub_block1) == 104);
static_assert(offsetof(DB_SUBREQ, sub_text) == 4380);
static_assert(offsetof(DB_SUBREQ, sub_block2) == 4638);
static_assert(offsetof(DB_SUBREQ, rh_block) == 9692);

// The fan-out server of a fan-out record: RGN and REN, each 8 characters
// without terminator.
struct DB_FAN_SERVER {
  char rgn[8];
  char ren[8];
};
static_assert(sizeof(DB_FAN_SERVER) == 16);

// One fan-out server of a function. The fan-out block is stored as far as
// its length field says.
struct rhdb_fanout {
  req_id id;
  char subreq_id[16];
  DB_FAN_SERVER dest_server;
  uint8_t fan_field[4];
  uint16_t fan_blk_len;     // bytes of fan_blk in use
  uint8_t fan_data[512];
  uint8_t fan_blk[32764];
  uint8_t pad[2];
};
static_assert(sizeof(rhdb_fanout) == 33404);
static_assert(offsetof(rhdb_fanout, dest_server) == 104);
static_assert(offsetof(rhdb_fanout, fan_field) == 120);
static_assert(offsetof(rhdb_fanout, fan_blk_len) == 124);
static_assert(offsetof(rhdb_fanout, fan_data) == 126);
static_assert(offsetof(rhdb_fanout, fan_blk) == 638);

// One destination server (domain) of a function.
struct DB_SERVER_SUBREQ {
  req_id id;
  char subreq_id[16];
  char dest_server[64];
  uint8_t dom_field[4];
  char dom_text[256];       // string of up to 255 characters
  uint8_t dom_block[40];
  uint8_t rh_block[512];
};
static_assert(sizeof(DB_SERVER_SUBREQ) == 980);
static_assert(offsetof(DB_SERVER_SUBREQ, dest_server) == 104);
static_assert(offsetof(DB_SERVER_SUBREQ, dom_field) == 168);
static_assert(offsetof(DB_SERVER_SUBREQ, dom_text) == 172);
static_assert(offsetof(DB_SERVER_SUBREQ, dom_block) == 428);
static_assert(offsetof(DB_SERVER_SUBREQ, rh_block) == 468);

// The report of a target record: type 1 (report data and text) or 0xFFFF
// (no report).
struct DB_TRG_REPORT {
  uint16_t type;
  uint8_t data[34];
  char text[1024];
};
static_assert(sizeof(DB_TRG_REPORT) == 1060);

// One destination target of a function and server.
struct DB_TARGET_SUBREQ {
  req_id id;
  char subreq_id[16];
  char dest_server[64];
  char target[64];
  uint8_t trg_field[4];
  char trg_text[256];       // string of up to 255 characters
  uint8_t trg_block[28];
  DB_TRG_REPORT report;
  uint8_t rh_block[512];
};
static_assert(sizeof(DB_TARGET_SUBREQ) == 2092);
static_assert(offsetof(DB_TARGET_SUBREQ, target) == 168);
static_assert(offsetof(DB_TARGET_SUBREQ, trg_field) == 232);
static_assert(offsetof(DB_TARGET_SUBREQ, trg_text) == 236);
static_assert(offsetof(DB_TARGET_SUBREQ, trg_block) == 492);
static_assert(offsetof(DB_TARGET_SUBREQ, report) == 520);
static_assert(offsetof(DB_TARGET_SUBREQ, rh_block) == 1580);

// The saved queue vectors of a function; vector_len bytes of vectors are stored.
struct rhdb_qvector {
  req_id id;
  char subreq_id[16];
  uint8_t rh_block[512];
  uint32_t vector_len;
  uint8_t vectors[64000];
};
static_assert(sizeof(rhdb_qvector) == 64620);
static_assert(offsetof(rhdb_qvector, rh_block) == 104);
static_assert(offsetof(rhdb_qvector, vector_len) == 616);
static_assert(offsetof(rhdb_qvector, vectors) == 620);

// Filter check: the filter is laid out as the request head of the db_id's
// structure. Returns the mask of the wild fields, 0xFFFF for an invalid filter.
inline constexpr uint16_t DB_FLT_SRC = 0x01;
inline constexpr uint16_t DB_FLT_USER = 0x02;
inline constexpr uint16_t DB_FLT_SEQ = 0x04;
inline constexpr uint16_t DB_FLT_REC = 0x08;
inline constexpr uint16_t DB_FLT_SUBREQ = 0x10;
inline constexpr uint16_t DB_FLT_DOMAIN = 0x20;
inline constexpr uint16_t DB_FLT_TARGET = 0x40;
inline constexpr uint16_t DB_FLT_FAN_RGN = 0x80;
inline constexpr uint16_t DB_FLT_FAN_REN = 0x100;
inline constexpr uint16_t DB_FLT_INVALID = 0xFFFF;
uint16_t chk_filter_req(CO_CTX ctx, const void* filter, int32_t db_id);

// The five operations of each type (operations table rows of db_id 17-21, 30).
// key: address of a pointer to a structure whose head names the record.
uint16_t del_rqr(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t get_rqr(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t get_more_rqr(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length);
uint16_t put_rqr(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t init_list_rqr(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length);

uint16_t del_rqf(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t get_rqf(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t get_more_rqf(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length);
uint16_t put_rqf(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t init_list_rqf(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length);

uint16_t del_fan(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t get_fan(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t get_more_fan(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length);
uint16_t put_fan(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t init_list_fan(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length);

uint16_t del_rqd(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t get_rqd(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t get_more_rqd(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length);
uint16_t put_rqd(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t init_list_rqd(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length);

uint16_t del_rqt(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t get_rqt(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t get_more_rqt(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length);
uint16_t put_rqt(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t init_list_rqt(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length);

uint16_t del_rqv(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t get_rqv(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t get_more_rqv(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length);
uint16_t put_rqv(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t init_list_rqv(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length);

// Exported. The root record with the highest recursion number of the request
// (its recursion number is ignored) into the structure, as get_keyed reads it:
// a length of exactly 88 gives only the request identifier. 0x2002 when the
// request has no root record.
uint16_t db_get_lst_rec(CO_CTX ctx, const req_id* id, void* buffer, uint32_t length);

// Exported. Deletes the root record of that recursion and all its target,
// domain, fan-out, vector and function records in one transaction on
// `userreq`, with the correlator records of its functions. Any code but 0:
// no record of `userreq` is deleted (correlators deleted before the failure
// stay deleted). 0x2002: no such root record.
uint16_t db_del_rq_tree(CO_CTX ctx, const req_id* id);

// Exported. The target records of a target deleted from the configuration
// while a request for it ran: their key keeps the target's number, which the
// target table no longer gives a name, so they are reached by that stored
// number; the lists of target records pass them over (rather than end or
// fail at them). `head`: a DB_TARGET_SUBREQ head naming the request,
// function and destination server (its target name is not used).
//
// db_get_rqt_gone: the first such record of that function and server whose
// number is above *number (0 for the first): 0 with *number its number and
// the record in buffer (its head as given, the target name with it);
// 0x2007 when there is none.
uint16_t db_get_rqt_gone(CO_CTX ctx, const void* head, uint32_t* number, void* buffer, uint32_t length);

// db_put_rqt_gone: replaces such a record (its head names request, function
// and server): 0x2004; 0x2002 no record under that number; 0x2008 the number
// belongs to a configured target, whose records are written by name. It
// never adds a record.
uint16_t db_put_rqt_gone(CO_CTX ctx, uint32_t number, const void* record, uint32_t length);
