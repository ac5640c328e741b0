// Two small configuration functions: 'RT' (rb_ren_target) gives a target a
// new name; 'CF' (rb_act_config) has the server's processes reload their
// configuration and the database's shared target cache rebuilt.
//
// 'RT' behind the header: 28 current target name[64]  92 new name[64]
// (clients send 156 bytes); only the return code is written back.
// 'CF': the header only.
//
// A rename keeps everything the database files under the target's number
// (its records, its CM status); texts that hold the old name (the members
// of static groups, queued requests) are not rewritten.
//
// Locks: neither function takes a semaphore of its own; the database
// serialises the rename. The generation number of the database's shared
// memory is a plain read-modify-write, as every writer of it does.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb_config.h"
#include "mora/co/recxlat.h"
#include "mora/co/tgcheck.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_int.h"

namespace {

constexpr size_t kCurrent = 28, kNew = 92, kNameLen = 64;
constexpr uint32_t kRenameRights = 2, kActivateRights = 0x2002;
constexpr uint16_t kReadTargets = 1, kReload = 5, kDasRebuild = 2;

uint16_t read_head(CO_CTX ctx, const std::string& name, TRG_CNTL& head) {
  const char* key = name.c_str();
  return db_get(ctx, DB_TRG, 1, &key, &head, 148);
}

}  // namespace

uint16_t rb_ren_target(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  if (uint16_t rc = rbh_auth(ctx, block, kRenameRights, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  const std::string current = b.text(kCurrent, kNameLen), renamed = b.text(kNew, kNameLen);
  if (!co_target_name_ok(renamed)) {
    co_log2(ctx, KVXRB179E, nullptr, CO_MSG_LOG, nullptr, "%s", renamed.c_str());
    return co_trc_fn_.ret(RB_RC_BAD_TG_NAME);
  }
  TRG_CNTL head{};
  if (read_head(ctx, renamed, head) == 0) return co_trc_fn_.ret(RB_RC_NAME_IN_USE);
  if (uint16_t rc = read_head(ctx, current, head); rc != 0) return co_trc_fn_.ret(rc);
  RBH_CONN& conn = *rbh_conn(ctx);
  if ((conn.tak & head.trg_acc_keys) != head.trg_acc_keys) return co_trc_fn_.ret(RB_RC_TAK);
  if (uint16_t rc = db_rename_trg(ctx, current.c_str(), renamed.c_str()); rc != 0) return co_trc_fn_.ret(rc);
  const uint16_t rc = co_set_signal(ctx, EV_CFG, kReadTargets);
  // The session acts for its target under the new name from now on.
  if (current == rh::field(conn.target)) co::bytes::field_put(conn.target, renamed);
  co_log2(ctx, KVXRB022I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", current.c_str(), renamed.c_str());
  return co_trc_fn_.ret(rc);
}

uint16_t rb_act_config(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = rbh_auth(ctx, block, kActivateRights, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  if (uint16_t rc = co_set_signal(ctx, EV_CFG, kReload); rc != 0) return co_trc_fn_.ret(rc);
  ++static_cast<DBR_CNTL*>(co_croca(ctx, 3))->mem_gen;
  return co_trc_fn_.ret(co_set_signal(ctx, CO_EV_DAS, kDasRebuild));
}
