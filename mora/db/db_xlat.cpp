// Translation tables of the database records: for every record type that
// the base library's record translation (xlat_das, mora/co/recxlat.h) turns
// to the other byte order, the layout of its 16- and 32-bit integers,
// registered as "DAS:<db_id>" when this library is loaded.
//
// The tables are built from the record structures of this library
// (offsetof), so a field that moves moves its entry with it. What they
// cover, by type (the base library adds the steps that depend on a value in
// the record: the NetBIOS numbers of protocol entries of types 0 and 4, the
// compression description and local names of type 9):
//
//   0      BN_CFG: every number, the protocol code of each server entry, the
//          code, port and second number of each protocol entry
//   4      DB_TARGET_CONFIG: TRG_CNTL's access keys, timer and server
//          number; the hardware count; the protocol entry
//   5, 11  the parameter or hardware count
//   6      the group's access key mask and member count
//   9      cat_entry: object type, key mask, caller fields, flags
//   22     USER_DEFINITION: every number (dates: their year)
//   24, 25 the 32 access key entries of the table
//   26, 27 the product and fileset ids and the fileset count
//   10, 23 registered without integers: a CM status and an authorization
//          profile hold text and single bytes only
//
// Types 8, 16 and X'F000' need no translation. The request records, 17 to
// 21 and 30, are registered by the request-queue library (mora/rq/rq_xlat.cpp),
// the owner of their bodies: this library stores them as bytes. The others
// are not sent.
// The tables are constant and live as long as the library.
#include <cstddef>

#include "mora/co/cfg.h"
#include "mora/co/recxlat.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"

namespace {

constexpr XLAT_LAYOUT S(size_t offset) { return {XL_SHORT, static_cast<uint32_t>(offset), nullptr}; }
constexpr XLAT_LAYOUT L(size_t offset) { return {XL_LONG, static_cast<uint32_t>(offset), nullptr}; }
constexpr XLAT_LAYOUT N(uint32_t count) { return {XL_REPEAT, count, nullptr}; }
constexpr XLAT_LAYOUT kEnd{XL_END, 0, nullptr};
// An embedded structure takes three entries: where, how long, its table.
constexpr XLAT_LAYOUT At(size_t offset) { return {XL_STRUCT, static_cast<uint32_t>(offset), nullptr}; }
constexpr XLAT_LAYOUT Size(size_t size) { return {XL_STRUCT_SIZE, static_cast<uint32_t>(size), nullptr}; }
constexpr XLAT_LAYOUT Of(const XLAT_LAYOUT* table) { return {XL_STRUCT_TABLE, 0, table}; }

#define F(type, field) offsetof(type, field)

// ---- layouts shared by several records --------------------------------------------------

constexpr XLAT_LAYOUT kServer[] = {S(F(CFG_SERVER, protocol)), kEnd};
constexpr XLAT_LAYOUT kProtocol[] = {S(F(CFG_PROTOCOL, protocol)), N(2), S(F(CFG_PROTOCOL, tcp_port)), kEnd};
static_assert(F(CFG_PROTOCOL, tcp_num2) == F(CFG_PROTOCOL, tcp_port) + 2);

// ---- 0: base configuration --------------------------------------------------------------

constexpr XLAT_LAYOUT kCfg[] = {
    N(2), S(F(BN_CFG, log_level)),  // and lan_auth
    N(3), L(F(BN_CFG, log_size)),   // api_log_size, trc_size
    N(2), S(F(BN_CFG, port)),       // file_system
    S(F(BN_CFG, max_attempts)),
    N(kCfgServers), At(F(BN_CFG, server)), Size(sizeof(CFG_SERVER)), Of(kServer),
    N(kCfgProtocols), At(F(BN_CFG, protocol)), Size(sizeof(CFG_PROTOCOL)), Of(kProtocol),
    N(3), L(F(BN_CFG, max_conn)),      // max_targets, max_ui
    N(8), L(F(BN_CFG, max_requests)),  // .. sts_retry_time
    N(3), L(F(BN_CFG, max_server_tgts)),
    N(2), S(F(BN_CFG, num_dial_ports)),  // max_dial_retries
    L(F(BN_CFG, dial_retry_period)),
    L(F(BN_CFG, conn_window_duration)),
    kEnd,
};
static_assert(F(BN_CFG, lan_auth) == F(BN_CFG, log_level) + 2 && F(BN_CFG, trc_size) == F(BN_CFG, log_size) + 8 &&
              F(BN_CFG, file_system) == F(BN_CFG, port) + 2 && F(BN_CFG, max_ui) == F(BN_CFG, max_conn) + 8 &&
              F(BN_CFG, sts_retry_time) == F(BN_CFG, max_requests) + 28 &&
              F(BN_CFG, max_sts_routes) == F(BN_CFG, max_server_tgts) + 8 &&
              F(BN_CFG, max_dial_retries) == F(BN_CFG, num_dial_ports) + 2);

// ---- 4, 5, 6, 11: targets and groups ----------------------------------------------------

constexpr XLAT_LAYOUT kTrgCntl[] = {L(F(TRG_CNTL, trg_acc_keys)), S(F(TRG_CNTL, status) + F(TRG_STAT, timer)),
                                    L(F(TRG_CNTL, srv_num)), kEnd};
constexpr XLAT_LAYOUT kTargetConfig[] = {
    At(F(DB_TARGET_CONFIG, fixed)), Size(sizeof(TRG_CNTL)), Of(kTrgCntl),
    S(F(DB_TARGET_CONFIG, num_hw)),
    At(F(DB_TARGET_CONFIG, network_config)), Size(sizeof(CFG_PROTOCOL)), Of(kProtocol),
    kEnd,
};
constexpr XLAT_LAYOUT kTargetParms[] = {S(F(DB_TARGET_PARMS, num_parms)), kEnd};
constexpr XLAT_LAYOUT kTargetHw[] = {S(F(DB_TARGET_HW, num_hw)), kEnd};
constexpr XLAT_LAYOUT kTargetGroup[] = {L(TG_ACC_KEYS_OFF), S(TG_COUNT_OFF), kEnd};

// ---- 9, 26, 27: catalog, products, filesets ---------------------------------------------

constexpr XLAT_LAYOUT kCatalog[] = {
    N(2), L(F(cat_entry, obj_type)),  // and dak_mask
    N(3), S(F(cat_entry, caller84)),  // and not_committed
    N(2), S(F(cat_entry, caller350)), L(F(cat_entry, caller350) + 6),
    L(F(cat_entry, cf_flags)),
    kEnd,
};
static_assert(F(cat_entry, dak_mask) == F(cat_entry, obj_type) + 4 &&
              F(cat_entry, not_committed) == F(cat_entry, caller84) + 4);
constexpr XLAT_LAYOUT kProduct[] = {S(F(prd_record, product_id)), S(F(prd_record, fileset_count)), kEnd};
constexpr XLAT_LAYOUT kFileset[] = {N(2), S(F(fst_record, product_id)), kEnd};  // and fileset_id

// ---- 22 to 25: users, profiles, access keys ---------------------------------------------

constexpr XLAT_LAYOUT kUser[] = {
    L(F(USER_DEFINITION, deleted)),
    N(2), L(F(USER_DEFINITION, tak)),      // and dak
    N(2), S(F(USER_DEFINITION, all_trg)),  // and excl_trg
    N(2), L(F(USER_DEFINITION, last_seqno)),  // and first_fail_time
    S(F(USER_DEFINITION, last_fail_date) + F(mrx_date, year)),
    N(2), S(F(USER_DEFINITION, attempts_left)),  // and num_trgs
    kEnd,
};
static_assert(F(USER_DEFINITION, dak) == F(USER_DEFINITION, tak) + 4 &&
              F(USER_DEFINITION, excl_trg) == F(USER_DEFINITION, all_trg) + 2 &&
              F(USER_DEFINITION, first_fail_time) == F(USER_DEFINITION, last_seqno) + 4 &&
              F(USER_DEFINITION, num_trgs) == F(USER_DEFINITION, attempts_left) + 2);
constexpr XLAT_LAYOUT kNoIntegers[] = {kEnd};
constexpr XLAT_LAYOUT kAkEntry[] = {L(F(ak_entry, acc_key)), kEnd};
constexpr XLAT_LAYOUT kAkTable[] = {N(DB_AK_KEYS), At(0), Size(sizeof(ak_entry)), Of(kAkEntry), kEnd};

#undef F

struct Registration {
  const char* name;
  const XLAT_LAYOUT* table;
};
constexpr Registration kTables[] = {
    {"DAS:0", kCfg},           {"DAS:4", kTargetConfig},  {"DAS:5", kTargetParms},    {"DAS:6", kTargetGroup},
    {"DAS:9", kCatalog},       {"DAS:10", kNoIntegers},   {"DAS:11", kTargetHw},      {"DAS:22", kUser},
    {"DAS:23", kNoIntegers},   {"DAS:24", kAkTable},      {"DAS:25", kAkTable},       {"DAS:26", kProduct},
    {"DAS:27", kFileset},
};

[[maybe_unused]] const bool kRegistered = [] {
  for (const Registration& r : kTables) co_xlat_register(r.name, r.table);
  return true;
}();

}  // namespace
