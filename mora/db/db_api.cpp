// The record API: the seven record exports, the operations table db_ops,
// the record-type texts and the database directory names.
//
// Every export runs the same bracket: attach (dbr_in, write mode for put and
// delete), look the family's function up in db_ops, call it, detach
// (dbr_out, always, also after a failed attach). The library keeps no list
// state: both list styles keep theirs in the caller's buffers.
//
// Locks: the exports take and release the group semaphore through the
// attach bracket; db_ops is constant.
#include "mora/db/db_api.h"

#include <algorithm>
#include <cstring>

#include "mora/co/dir.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/db.h"
#include "mora/co/trace.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_request.h"
#include "mora/db/db_route.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"

namespace {

constexpr uint16_t F = DB_GROUP_FILE;
constexpr uint16_t M = DB_GROUP_MEM;

}  // namespace

// One line per record type: del, get, get_next, get_more, put, start_list,
// init_list, semaphore group. Each family fills its own line(s).
const DB_OPS db_ops[DB_IDS] = {
    /*  0 cfg */ {nullptr, get_cfg, nullptr, nullptr, put_cfg, nullptr, nullptr, F},

    /*  1 rte */ {nullptr, get_rte, nullptr, nullptr, put_rte, nullptr, nullptr, F},

    /*  2 scn */ {del_scn, get_scn, get_next_scn, nullptr, put_scn, start_list_scn, nullptr, F},

    /*  3 scf */ {nullptr, get_scf, nullptr, nullptr, put_scf, nullptr, nullptr, F},

    /*  4 trg */ {del_trg, get_trg, get_next_trg, get_more_trg, put_trg, start_list_trg, init_list_trg, M},

    /*  5 prm */ {del_prm, get_prm, nullptr, get_more_prm, put_prm, nullptr, init_list_prm, M},

    /*  6 tg  */ {del_tg, get_tg, get_next_tg, get_more_tg, put_tg, start_list_tg, init_list_tg, M},

    /*  7 ua  */ {nullptr, get_ua, nullptr, nullptr, nullptr, nullptr, nullptr, M},

    /*  8 ucf */ {nullptr, get_ucf, nullptr, nullptr, put_ucf, nullptr, nullptr, M},

    /*  9 cat */ {del_cat, get_cat, get_next_cat, nullptr, put_cat, start_list_cat, nullptr, M},

    /* 10 cms */ {del_cms, get_cms, nullptr, nullptr, put_cms, nullptr, nullptr, M},

    /* 11 thw */ {del_thw, get_thw, nullptr, nullptr, put_thw, nullptr, nullptr, M},

    /* 12 -   */ {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, F},
    /* 13 -   */ {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, F},
    /* 14 -   */ {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, F},
    /* 15 -   */ {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, F},
    /* 16 -   */ {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, F},

    /* 17 rqr */ {del_rqr, get_rqr, nullptr, get_more_rqr, put_rqr, nullptr, init_list_rqr, M},

    /* 18 rqf */ {del_rqf, get_rqf, nullptr, get_more_rqf, put_rqf, nullptr, init_list_rqf, M},

    /* 19 fan */ {del_fan, get_fan, nullptr, get_more_fan, put_fan, nullptr, init_list_fan, M},

    /* 20 rqd */ {del_rqd, get_rqd, nullptr, get_more_rqd, put_rqd, nullptr, init_list_rqd, M},

    /* 21 rqt */ {del_rqt, get_rqt, nullptr, get_more_rqt, put_rqt, nullptr, init_list_rqt, M},

    /* 22 usr */ {del_usr, get_usr, nullptr, get_more_usr, put_usr, nullptr, init_list_usr, M},

    /* 23 apr */ {del_apr, get_apr, nullptr, get_more_apr, put_apr, nullptr, init_list_apr, M},

    /* 24 tak */ {nullptr, get_tak, nullptr, nullptr, put_tak, nullptr, nullptr, M},

    /* 25 dak */ {nullptr, get_dak, nullptr, nullptr, put_dak, nullptr, nullptr, M},

    /* 26 prd */ {del_prd, get_prd, nullptr, get_more_prd, put_prd, nullptr, init_list_prd, M},

    /* 27 fst */ {del_fst, get_fst, nullptr, get_more_fst, put_fst, nullptr, init_list_fst, M},

    /* 28 coi */ {nullptr, get_coi, nullptr, nullptr, nullptr, nullptr, nullptr, M},

    /* 29 coo */ {del_coo, get_coo, nullptr, nullptr, put_coo, nullptr, nullptr, M},

    /* 30 rqv */ {del_rqv, get_rqv, nullptr, get_more_rqv, put_rqv, nullptr, init_list_rqv, M},

    /* 31 dtg */ {del_dtg, get_dtg, get_next_dtg, get_more_dtg, put_dtg, start_list_dtg, init_list_dtg, M},

    /* 32 sht */ {del_sht, get_sht, nullptr, nullptr, put_sht, nullptr, nullptr, M},

    /* 33 -   */ {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, F},
};

namespace {

// Record-type message of each db_id; 0 = no text.
constexpr uint16_t kTypeText[DB_IDS] = {
    KVXDB041I, KVXDB042I, KVXDB043I, KVXDB044I, KVXDB045I, KVXDB046I, KVXDB047I, KVXDB048I, KVXDB049I,
    KVXDB050I, KVXDB051I, KVXDB052I, 0,         0,         0,         0,         0,         KVXDB100I,
    KVXDB101I, KVXDB145I, KVXDB102I, KVXDB103I, KVXDB105I, KVXDB104I, KVXDB106I, KVXDB107I, KVXDB108I,
    KVXDB109I, KVXDB139I, KVXDB139I, KVXDB144I, KVXDB147I, KVXDB148I, 0,
};

bool in_range(int32_t db_id) { return static_cast<uint32_t>(db_id) < DB_IDS; }

// The operation's function of db_id, or null when the type has none (an
// attach that succeeded has already checked the range).
template <typename Fn>
Fn op_of(int32_t db_id, Fn DB_OPS::*member) {
  return in_range(db_id) ? db_ops[db_id].*member : nullptr;
}

// Steps 2 to 4 of every export: attach, call through `call` when the family
// offers the operation (else log `missing` and answer DBE_BAD_DB_ID), detach.
template <typename Call>
uint16_t bracket(CO_CTX ctx, uint16_t mode, int32_t db_id, bool offered, uint16_t missing, const char* fn_name,
                 Call call) {
  uint16_t rc = dbr_in(ctx, mode, db_id);
  if (rc == 0) {
    if (!offered) {
      log_db_msg(ctx, missing, db_id);
      rc = DBE_BAD_DB_ID;
    } else {
      co_trc2(ctx, 1, TRC_DB, fn_name, "Calling %s for db_id %hd", fn_name, static_cast<int16_t>(db_id));
      rc = call();
    }
  }
  uint16_t out = dbr_out(ctx, mode, db_id, rc);
  return out != 0 ? out : rc;
}

}  // namespace

uint16_t db_get(CO_CTX ctx, int32_t db_id, uint32_t key_kind, void* key, void* buffer, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  DB_GET_FN fn = op_of(db_id, &DB_OPS::get);
  return co_trc_fn_.ret(bracket(ctx, 0, db_id, fn != nullptr, KVXDB009E, "get_fn",
                                [&] { return fn(ctx, key_kind, key, buffer, length); }));
}

uint16_t db_put(CO_CTX ctx, int32_t db_id, uint32_t key_kind, void* key, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  DB_PUT_FN fn = op_of(db_id, &DB_OPS::put);
  return co_trc_fn_.ret(bracket(ctx, 1, db_id, fn != nullptr, KVXDB010E, "put_fn", [&] {
    uint16_t rc = fn(ctx, key_kind, key, record, length);
    if (rc == 0 || rc == DBE_REPLACED) log_db_msg(ctx, KVXDB001I, db_id);
    return rc;
  }));
}

uint16_t db_del(CO_CTX ctx, int32_t db_id, uint32_t key_kind, void* key) {
  CO_TRACE_FUNCTION(ctx);
  DB_DEL_FN fn = op_of(db_id, &DB_OPS::del);
  return co_trc_fn_.ret(bracket(ctx, 1, db_id, fn != nullptr, KVXDB011E, "del_fn", [&] {
    uint16_t rc = fn(ctx, key_kind, key);
    if (rc == 0) log_db_msg(ctx, KVXDB002I, db_id);
    return rc;
  }));
}

uint16_t db_start_list(CO_CTX ctx, int32_t db_id, void* selection, void* list, uint32_t list_size,
                       uint16_t* count, uint16_t* index) {
  CO_TRACE_FUNCTION(ctx);
  DB_START_LIST_FN fn = op_of(db_id, &DB_OPS::start_list);
  return co_trc_fn_.ret(bracket(ctx, 0, db_id, fn != nullptr, KVXDB012E, "start_list_fn", [&] {
    *count = 0;
    *index = 0;
    return fn(ctx, selection, list, list_size, count);
  }));
}

uint16_t db_get_next(CO_CTX ctx, int32_t db_id, void* list, uint16_t count, uint16_t* index, void* buffer,
                     uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  DB_GET_NEXT_FN fn = op_of(db_id, &DB_OPS::get_next);
  return co_trc_fn_.ret(bracket(ctx, 0, db_id, fn != nullptr, KVXDB013E, "get_next_fn", [&] {
    if (*index >= count) return DBE_END_OF_LIST;
    uint16_t rc = fn(ctx, list, *index, buffer, length);
    ++*index;
    return rc;
  }));
}

uint16_t db_init_list(CO_CTX ctx, int32_t db_id, void* selection, void* state, uint32_t state_len) {
  CO_TRACE_FUNCTION(ctx);
  DB_INIT_LIST_FN fn = op_of(db_id, &DB_OPS::init_list);
  return co_trc_fn_.ret(bracket(ctx, 0, db_id, fn != nullptr, KVXDB132E, "init_list_fn",
                                [&] { return fn(ctx, selection, state, state_len); }));
}

uint16_t db_get_more(CO_CTX ctx, int32_t db_id, void* state, void* buffer, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  DB_GET_MORE_FN fn = op_of(db_id, &DB_OPS::get_more);
  return co_trc_fn_.ret(bracket(ctx, 0, db_id, fn != nullptr, KVXDB133E, "get_more_fn",
                                [&] { return fn(ctx, state, buffer, length); }));
}

void db_get_type_str(CO_CTX ctx, int32_t db_id, char* text) {
  text[0] = '\0';
  if (!in_range(db_id) || kTypeText[db_id] == 0) return;
  // The formatted message begins with an 8-character control prefix, the
  // 9-character name, a colon and a blank: the text proper starts at 19.
  constexpr size_t kPrefix = 19;
  char formatted[CO_LOG_TEXT_MAX + 1] = {};
  co_log2_notest(ctx, kTypeText[db_id], formatted, CO_MSG_LOG, nullptr, nullptr);
  constexpr size_t kTextMax = 127;  // the callers' buffers hold 128 bytes
  size_t len = std::strlen(formatted);
  if (len <= kPrefix) return;
  size_t n = std::min(len - kPrefix, kTextMax);
  std::memcpy(text, formatted + kPrefix, n);
  text[n] = '\0';
}

void log_db_msg(CO_CTX ctx, uint16_t msg, int32_t db_id) {
  char text[128];
  db_get_type_str(ctx, db_id, text);
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", text);
}

uint16_t get_dirname(CO_CTX ctx, char* path, const char* name) {
  constexpr uint16_t kPath = 256;
  co_get_qlon_path(ctx, path, nullptr);
  if (std::strcmp(name, "qlon.cfg") != 0) co_build_objname(ctx, path, "db", nullptr, kPath);
  co_build_objname(ctx, path, name, nullptr, kPath);
  co_build_objname(ctx, path, "", nullptr, kPath);
  return 0;
}
