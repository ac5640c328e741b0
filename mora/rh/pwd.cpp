// 'PW': a session proves the password of its target, of its user, or both.
//
// Block (132 bytes): 28 user password[16]  44 target password[16]; a field
// holding "nopw_flg" is not checked. When the task holds a session key (a
// remote session whose start asked for a password) both fields arrive
// scrambled and are unscrambled before the check. Stored passwords are the
// one-way form of the base library, compared through co_check_pwd.
//
// Both password fields are cleared before the block goes back; no password,
// entered or stored, is traced or logged (messages name the user or target).
// A user whose remaining logon attempts are 0 is refused before any check.
#include <cstring>
#include <memory>
#include <string>

#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_int.h"

namespace {

// A password field of the block as a terminated text, unscrambled when the
// session has a key. Wiped when it goes out of scope.
class Entered {
 public:
  Entered(CO_CTX ctx, const rh::Block& b, size_t offset) {
    const std::string raw = b.raw(offset, RB_PW_FIELD_LEN);
    std::memcpy(text_, raw.data(), std::min(raw.size(), sizeof text_ - 1));
    skip_ = std::strcmp(text_, RB_NOPW_FLG) == 0;
    if (uint32_t key = co_tcb(ctx)->rbh_scramble_key; key && !skip_) co_hyde_pwd(ctx, key, text_, 1);
  }
  ~Entered() { std::memset(text_, 0, sizeof text_); }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

  bool skip() const { return skip_; }
  const char* text() const { return text_; }

 private:
  char text_[RB_PW_FIELD_LEN + 1] = {};
  bool skip_ = false;
};

// The stored password of a record field as a terminated text.
std::string stored(const char (&field)[16]) { return rh::field(field); }

uint16_t check_target(CO_CTX ctx, const RBH_CONN& conn, const Entered& entered) {
  const std::string target = rh::field(conn.target);
  TRG_CNTL head{};
  const char* key = target.c_str();
  uint16_t rc = db_get(ctx, DB_TRG, 1, &key, &head, sizeof head);
  if (rc == DBE_NOT_FOUND) {
    co_log2(ctx, KVXRB008E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
    return RB_RC_NO_TARGET;
  }
  if (rc != 0) return rc;
  std::string pwd = stored(head.password);
  const bool ok = co_check_pwd(ctx, entered.text(), pwd.c_str()) == 0;
  std::fill(pwd.begin(), pwd.end(), '\0');
  std::memset(head.password, 0, sizeof head.password);
  if (!ok) {
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "Bad target password for target %s", target.c_str());
    co_log2(ctx, KVXRB118E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
    return RB_RC_BAD_PWD;
  }
  RBH_TASK_FLAGS f = rbh_task_flags(ctx);
  f.target_ok = 1;
  rbh_set_task_flags(ctx, f);
  rh::agent_proven(ctx);
  return 0;
}

uint16_t check_user(CO_CTX ctx, const RBH_CONN& conn, const Entered& entered) {
  const std::string user = rh::field(conn.user);
  auto rec = std::make_unique<USER_DEFINITION>();
  const char* key = user.c_str();
  uint16_t rc = db_get(ctx, DB_USR, 1, &key, rec.get(), sizeof *rec);
  if (rc == DBE_NOT_FOUND) {
    co_log2(ctx, KVXRB010E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, user.c_str());
    return RB_RC_NO_USER;
  }
  if (rc != 0) return rc;
  if (rec->attempts_left == 0) {
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "user %s has his access revoked!", user.c_str());
    co_log2(ctx, KVXRB121E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return RB_RC_REVOKED;
  }
  std::string pwd = stored(rec->password);
  const bool ok = co_check_pwd(ctx, entered.text(), pwd.c_str()) == 0;
  std::fill(pwd.begin(), pwd.end(), '\0');
  std::memset(rec->password, 0, sizeof rec->password);
  if (!ok) {
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "user password is not correct");
    co_log2(ctx, KVXRB120E, nullptr, CO_MSG_LOG, nullptr, "%s", user.c_str());
    return RB_RC_BAD_PWD;
  }
  RBH_TASK_FLAGS f = rbh_task_flags(ctx);
  f.user_ok = 1;
  rbh_set_task_flags(ctx, f);
  return 0;
}

}  // namespace

uint16_t rb_check_pwd(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const RBH_CONN& conn = *rbh_conn(ctx);
  uint16_t rc = 0;
  {
    const Entered target(ctx, b, RB_PW_TARGET_PWD);
    if (!target.skip()) rc = check_target(ctx, conn, target);
  }
  if (rc == 0) {
    const Entered user(ctx, b, RB_PW_USER_PWD);
    if (!user.skip()) rc = check_user(ctx, conn, user);
  }
  b.clear(RB_PW_USER_PWD, RB_PW_FIELD_LEN);
  b.clear(RB_PW_TARGET_PWD, RB_PW_FIELD_LEN);
  return co_trc_fn_.ret(rc);
}
