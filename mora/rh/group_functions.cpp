// Request-block functions over a target or a group: the API trace of agents
// switched or queried per target ('TR'), the scheduler queues of push
// targets held or released ('HL'), and the message-log query ('QM').
//
// 'TR': 28 name[64] (empty: every target)  92 agent mask u16
//       94 action u16 (0 on, 1 off, 2 query)  96 answer u16 (query: 1 on for
//       every target, 2 off for every target, 3 mixed)
// 'HL': 28 name[64] (empty: every target)  92 action u16 (1 hold, 0 release)
// 'QM': the message-log query (mora/rb/rb_log.h), handed on to the
//       selection library once its target or group filter is allowed.
//
// The loops over targets stop at the first target that fails, leaving the
// targets before it changed.
#include <algorithm>
#include <memory>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_log.h"
#include "mora/rh/rh_int.h"
#include "mora/sf/kvxsf.h"
#include "outside/kvxsa/kvxsa.h"

namespace {

constexpr size_t kName = 28, kNameLen = 64;
constexpr size_t kTrMask = 92, kTrAction = 94, kTrAnswer = 96;
constexpr size_t kHlAction = 92;
constexpr uint16_t kTraceOn = 0, kTraceOff = 1, kTraceQuery = 2;
constexpr uint16_t kHold = 1;
constexpr uint8_t kHeld = 1;
constexpr uint16_t kStateOn = 1, kStateOff = 2, kStateMixed = 3;
constexpr uint32_t kTraceRight = RB_AUTH_CONFIG_MODIFY, kHoldRight = RB_AUTH_SYS_MODIFY, kAnyRight = 0xFFFFFF;
constexpr uint16_t kAllTypes = 0xFF;
constexpr uint8_t kAnyMode = 0xFF;
constexpr uint16_t kScheduledSignal = 0x4006;  // the scheduler asks for a configuration signal

using rh::MemberList;


// The first steps of 'TR' and 'HL': the member list sized for the name, the
// rights check, and the name resolved into the list.
uint16_t resolve(CO_CTX ctx, const void* block, const std::string& name, const char* tag, uint32_t right,
                 uint16_t type_mask, uint8_t mode, std::unique_ptr<MemberList>& list) {
  uint32_t size = 0;
  if (uint16_t rc = rh::member_list_size(ctx, name, &size); rc != 0) return rc;
  list = std::make_unique<MemberList>(ctx, size, tag);
  if (!list->data()) return RB_RC_NO_MEMORY;
  if (uint16_t rc = rbh_auth(ctx, block, right, nullptr, 0, 1); rc != 0) return rc;
  return rbh_read_group(ctx, name.c_str(), list->data(), list->size(), type_mask, mode);
}

uint16_t read_target(CO_CTX ctx, const std::string& name, DB_TARGET_CONFIG& rec, uint32_t length) {
  const char* key = name.c_str();
  return db_get(ctx, DB_TRG, 1, &key, &rec, length);
}

uint16_t write_target(CO_CTX ctx, DB_TARGET_CONFIG& rec) {
  const char* key = rec.fixed.target_name;
  const uint16_t rc = db_put(ctx, DB_TRG, 1, &key, &rec, sizeof rec);
  return rc == DBE_REPLACED ? 0 : rc;
}

// 'TR' over the members: switch, or query into *state.
uint16_t trace_members(CO_CTX ctx, const MemberList& list, uint16_t action, uint8_t mask, uint16_t* state) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  for (uint32_t i = 0; i < list.count(); ++i) {
    const uint32_t length = action == kTraceQuery ? sizeof(TRG_CNTL) : sizeof *rec;
    if (uint16_t rc = read_target(ctx, list.member(i), *rec, length); rc != 0) return rc;
    uint8_t& trace = rec->fixed.log[0];
    if (action == kTraceQuery) {
      *state |= trace & mask ? kStateOn : kStateOff;
      if (*state == kStateMixed) return 0;
      continue;
    }
    if (action == kTraceOn) trace |= mask;
    if (action == kTraceOff) trace &= static_cast<uint8_t>(~mask);
    if (uint16_t rc = write_target(ctx, *rec); rc != 0) return rc;
  }
  return 0;
}

// 'HL' over the members.
uint16_t hold_members(CO_CTX ctx, const MemberList& list, bool hold) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  for (uint32_t i = 0; i < list.count(); ++i) {
    if (uint16_t rc = read_target(ctx, list.member(i), *rec, sizeof *rec); rc != 0) return rc;
    if (!(rec->fixed.mode & DB_TARGET_PUSH)) return RB_NOT_PUSH;
    if (hold == (rec->fixed.log[2] == kHeld)) continue;
    SH_HOLD_REQ req{};
    req.type = SH_HOLD_TARGET;
    if (rec->fixed.type & DB_TARGET_LOCAL) co::bytes::field_put(req.name, list.member(i));
    uint16_t rc = hold ? sh_hold_q(ctx, &req, SH_HOLD_TARGET) : sh_release_q(ctx, &req, SH_HOLD_TARGET);
    if (rc == kScheduledSignal) {
      // The scheduler has not loaded this target yet: the record keeps the
      // hold, which the scheduler reads when the signal has it load the
      // target; without it the hold answered here would be held nowhere.
      rec->fixed.log[2] = hold ? kHeld : 0;
      if ((rc = write_target(ctx, *rec)) != 0) return rc;
      co_set_signal(ctx, EV_CFG, 1);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

uint16_t rb_api_trace_ctl(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const std::string name = b.text(kName, kNameLen);
  std::unique_ptr<MemberList> list;
  uint16_t rc = resolve(ctx, block, name, "rb_api_trace_clt_group", kTraceRight, DB_TARGET_LOCAL, kAnyMode, list);
  if (rc != 0) return co_trc_fn_.ret(rc);
  if ((rbh_conn(ctx)->tak & list->tak()) != list->tak()) return co_trc_fn_.ret(RB_RC_TAK);
  const uint16_t action = b.u16(kTrAction);
  uint16_t state = 0;
  rc = trace_members(ctx, *list, action, static_cast<uint8_t>(b.u16(kTrMask)), &state);
  if (action == kTraceQuery) b.put16(kTrAnswer, state);
  return co_trc_fn_.ret(rc);
}

uint16_t rb_api_hold_ctl(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const std::string name = b.text(kName, kNameLen);
  std::unique_ptr<MemberList> list;
  uint16_t rc = resolve(ctx, block, name, "rb_api_hold_clt_group", kHoldRight, kAllTypes, DB_TARGET_PUSH, list);
  if (rc == RB_NOT_LOCAL) rc = RB_NOT_PUSH;
  if (rc != 0) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(hold_members(ctx, *list, b.u16(kHlAction) == kHold));
}

uint16_t rb_query_log(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  RBH_CONN& conn = *rbh_conn(ctx);
  const std::string name = b.text(RB_QM_TARGET, RB_QM_TARGET_LEN);
  if (!name.empty()) {
    if (uint16_t rc = rbh_auth(ctx, block, kAnyRight, name.c_str(), SF_ACT_TARGET, 1); rc != 0)
      return co_trc_fn_.ret(rc);
  } else {
    if (uint16_t rc = rbh_auth(ctx, block, kAnyRight, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
    // A user limited to its own target reads only that target's messages.
    if (conn.auth & RB_AUTH_OWN_TARGET) b.put_text(RB_QM_TARGET, RB_QM_TARGET_LEN, rh::field(conn.target));
  }
  return co_trc_fn_.ret(sf_query_log(ctx, block, &conn.log_query, &conn.tak));
}
