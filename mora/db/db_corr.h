// SNA correlators: the keyed file `snacorr` maps each pair of request
// identifier and function to the SNA correlator under which other servers
// know it, by two unique keys: the request side (db_id 29, coo) and the
// correlator side (db_id 28, coi). Also the generator of new correlators.
//
// Correlator record DB_SNA_CORR (184 bytes, internal form):
//   0 req_id.user[16]  16 req_id.server[64]  80 seq_no u32  84 recursion_no u16
//   88 subreq_id[16]   104 sna_origin[64]    168 sna_date    172 sna_time
//   176 sna_seq u32    180 num_mangled u32
// The SNA correlator is (origin, date, time, sequence number).
//
// Key buffer (124 bytes): the request key of 48 bytes (origin domain, user,
// sequence, recursion, function, piece number) followed by the correlator
// key of 76 bytes (SNA origin, date, time with GMT flag, sequence number).
//
// Generator state: the correlator sequence (next number to issue) and the
// correlator date live in DBR_CNTL at 150664 and 150668, and in the control
// record: the correlator record with an empty user, the local target as
// server and origin, sequence and recursion 0 and an empty function.
// Invariants:
//   1. Numbers of one date run 1, 2, 3, ... from the first correlator of the
//      date; after the machine clock went back, from num_mangled x 512000;
//      a fresh shared area starts at 512000.
//   2. The control record holds the next number to issue after every
//      correlator generated; init_corr reloads DBR_CNTL from it.
//
// Locks: everything runs attached with DBR_MEM held (the exports attach by
// themselves); DBR_CNTL's generator fields are touched only under it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/date.h"
#include "mora/co/reqid.h"
#include "mora/co/task.h"

// Key buffer of a correlator record: request key, then correlator key.
inline constexpr uint32_t DB_CORR_KEY_LEN = 124;
inline constexpr uint32_t DB_CORR_REQ_KEY_LEN = 48;

// First correlator sequence of a fresh generator, and the step per recovery
// from a clock that went back.
inline constexpr uint32_t DB_CORR_SEQ_STEP = 512000;

struct DB_SNA_CORR {
  req_id id;
  char subreq_id[16];
  char sna_origin[64];
  mrx_date sna_date;
  mrx_time sna_time;        // zone byte: GMT flag, 0 local time
  uint32_t sna_seq;
  uint32_t num_mangled;     // control record only: recoveries from a clock set back
};
static_assert(sizeof(DB_SNA_CORR) == 184);
static_assert(offsetof(DB_SNA_CORR, subreq_id) == 88);
static_assert(offsetof(DB_SNA_CORR, sna_origin) == 104);
static_assert(offsetof(DB_SNA_CORR, sna_date) == 168);
static_assert(offsetof(DB_SNA_CORR, sna_time) == 172);
static_assert(offsetof(DB_SNA_CORR, sna_seq) == 176);
static_assert(offsetof(DB_SNA_CORR, num_mangled) == 180);

// Operations table rows: db_id 28 get; db_id 29 del, get, put.
// key: address of a pointer to a correlator record whose key fields name it.
uint16_t get_coi(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t del_coo(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t get_coo(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t put_coo(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);

// Exported. The SNA correlator of the record's request identifier and
// function: the stored one, or a new one generated and stored.
uint16_t db_reqid2corr(CO_CTX ctx, DB_SNA_CORR* record);
// Exported. The request identifier registered for the record's correlator:
// the stored one, or the proposed one registered now (0x2004 when a record
// with the proposed identifier and function was replaced).
uint16_t db_corr2reqid(CO_CTX ctx, DB_SNA_CORR* record);

// Generates the next correlator into the record's date, time and sequence
// number and stores the updated control record.
uint16_t build_sna_corr(CO_CTX ctx, DB_SNA_CORR* record);
// Loads the generator state into DBR_CNTL; called when the shared segment is
// built. Always 0.
uint16_t init_corr(CO_CTX ctx);
