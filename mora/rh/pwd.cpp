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
// A user that is not there is answered as a wrong password, after a check
// as long as a real one, so that neither the code nor the time tells it
// from a user. Once the user's password is proven the session's user checks
// and rights follow (rh::user_proven), and a successful answer carries the
// session's rights word at RB_PW_AUTH.
//
// Failed user-password checks are counted per user in a window of 24 hours
// that the first failure opens (USER_DEFINITION: first_fail_time, the last
// failure's date, time and target, attempts_left): with MAX ATTEMPTS n, the
// first failure leaves n attempts, each further one in the window takes
// one, and the (n + 1)-th failure within 24 hours revokes the access (0
// left, until the record is set anew). A correct password after failures
// leaves n + 1 and hands back where and when the last failure was. The
// read, change and write of the count run in a caller transaction of the
// user file, so that sessions of one user checking at once count one after
// the other; the password hash runs before it. A client of release 1, whose
// 'ON' carries its user password, is checked and counted the same way.
//
// Failed target-password checks are counted per target in the same window
// and with the same MAX ATTEMPTS: the (n + 1)-th failure within 24 hours
// answers 0x3147, and every check of that target answers it, a correct
// password too, until the window has passed or the target's stored password
// is set anew; a correct password before that resets the count. The target
// record has no room for the count, so it lives in the server's process
// (one table, one mutex): every remote session runs there, and a restart
// of the server starts the counts afresh.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_int.h"

namespace {

constexpr int64_t kWindowSeconds = 86400;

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

// The failed target-password checks of one target in its window. `stored`
// tells the stored password the count was made against (a digest of its
// one-way form), so that a password set anew starts with a fresh count.
struct TargetFailures {
  int64_t first_fail_time = 0;
  uint16_t attempts_left = 0;
  size_t stored = 0;
};
struct TargetCounts {
  std::mutex mutex;
  std::map<std::string, TargetFailures> by_target;
};
TargetCounts& target_counts() {
  static TargetCounts counts;
  return counts;
}

bool in_window(const TargetFailures& f, int64_t now) {
  return f.first_fail_time != 0 && now - f.first_fail_time <= kWindowSeconds;
}

// Whether the target's attempts are used up in the current window.
bool target_revoked(CO_CTX ctx, const std::string& target, size_t stored_digest) {
  TargetCounts& c = target_counts();
  std::lock_guard lock(c.mutex);
  const auto it = c.by_target.find(target);
  if (it == c.by_target.end()) return false;
  if (it->second.stored != stored_digest || !in_window(it->second, co_time_now(ctx))) {
    c.by_target.erase(it);
    return false;
  }
  return it->second.attempts_left == 0;
}

// Counts a wrong target password: RB_RC_BAD_PWD, or RB_RC_REVOKED when it
// used up the last attempt of the window.
uint16_t count_target_failure(CO_CTX ctx, const std::string& target, size_t stored_digest) {
  TargetCounts& c = target_counts();
  std::lock_guard lock(c.mutex);
  TargetFailures& f = c.by_target[target];
  const int64_t now = co_time_now(ctx);
  if (f.stored != stored_digest || !in_window(f, now)) {
    f = {now, rh::cfg(ctx).max_attempts, stored_digest};
    return RB_RC_BAD_PWD;
  }
  if (f.attempts_left > 0) --f.attempts_left;
  return f.attempts_left == 0 ? RB_RC_REVOKED : RB_RC_BAD_PWD;
}

void target_proven(const std::string& target) {
  TargetCounts& c = target_counts();
  std::lock_guard lock(c.mutex);
  c.by_target.erase(target);
}

uint16_t check_target(CO_CTX ctx, const RBH_CONN& conn, const Entered& entered) {
  const std::string target = rh::field(conn.target);
  TRG_CNTL head{};
  if (uint16_t rc = rh::read_target(ctx, target, &head, sizeof head); rc != 0) return rc;
  std::string pwd = stored(head.password);
  std::memset(head.password, 0, sizeof head.password);
  const size_t digest = std::hash<std::string>{}(pwd);
  if (target_revoked(ctx, target, digest)) {
    std::fill(pwd.begin(), pwd.end(), '\0');
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "target %s has its access revoked", target.c_str());
    co_log2(ctx, KVXRB174E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
    return RB_RC_REVOKED;
  }
  const bool ok = co_check_pwd(ctx, entered.text(), pwd.c_str()) == 0;
  std::fill(pwd.begin(), pwd.end(), '\0');
  if (!ok) {
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "Bad target password for target %s", target.c_str());
    const uint16_t rc = count_target_failure(ctx, target, digest);
    co_log2(ctx, rc == RB_RC_REVOKED ? KVXRB174E : KVXRB118E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
    return rc;
  }
  target_proven(target);
  RBH_TASK_FLAGS f = rbh_task_flags(ctx);
  f.target_ok = 1;
  rbh_set_task_flags(ctx, f);
  rh::agent_proven(ctx);
  return 0;
}

// A caller transaction on the user file: DBR_MEM is held from its start to
// its end, so that the read, change and write of one user's failure count
// are never interleaved with another session's. Rolled back unless
// committed.
class UserTransaction {
 public:
  explicit UserTransaction(CO_CTX ctx) : ctx_(ctx), rc_(db_start_trans(ctx, DB_USR)) {}
  ~UserTransaction() {
    if (rc_ == 0 && !done_) db_rollback(ctx_, DB_USR);
  }
  UserTransaction(const UserTransaction&) = delete;
  UserTransaction& operator=(const UserTransaction&) = delete;
  uint16_t rc() const { return rc_; }
  uint16_t commit() {
    done_ = true;
    return db_commit(ctx_, DB_USR);
  }

 private:
  CO_CTX ctx_;
  uint16_t rc_;
  bool done_ = false;
};

uint16_t write_user(CO_CTX ctx, USER_DEFINITION& rec) {
  const char* key = rec.name;
  const uint16_t rc = db_put(ctx, DB_USR, 1, &key, &rec, sizeof rec);
  return rc == DBE_REPLACED ? 0 : rc;
}

// A correct password after failures: the window closes, the attempts are
// full again, and the client learns when and where the last failure was.
uint16_t reset_window(CO_CTX ctx, rh::Block* answer, USER_DEFINITION& rec) {
  co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "Reset ref_date_and_time and login_attempts fields");
  rec.first_fail_time = 0;
  rec.attempts_left = static_cast<uint16_t>(rh::cfg(ctx).max_attempts + 1);
  const std::string where = rh::field(rec.fail_name);
  co_log2(ctx, KVXRB122E, nullptr, CO_MSG_LOG, nullptr, "%d|%d|%d|%d|%d|%d|%s", rec.last_fail_date.year,
          rec.last_fail_date.month, rec.last_fail_date.day, rec.last_fail_time.hour, rec.last_fail_time.minute,
          rec.last_fail_time.second, where.c_str());
  if (answer != nullptr) {
    answer->put_text(RB_PW_FAIL_TARGET, 64, where);
    co::ByteWriter w(answer->data(), answer->size());
    if (w.seek(RB_PW_FAIL_DATE)) {
      w.bytes(&rec.last_fail_date, sizeof rec.last_fail_date);
      w.bytes(&rec.last_fail_time, sizeof rec.last_fail_time);
    }
  }
  co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "Cleaning unsucc_login_* fields");
  std::memset(rec.fail_name, 0, sizeof rec.fail_name);
  rec.last_fail_date = mrx_date{};
  rec.last_fail_time = mrx_time{};
  return write_user(ctx, rec);
}

// A wrong password: the failure is recorded and counted in the window of
// 24 hours that the first failure opened: 0x3146, or 0x3147 when it used
// up the last attempt.
uint16_t count_failure(CO_CTX ctx, const RBH_CONN& conn, USER_DEFINITION& rec) {
  const std::string user = rh::field(conn.user);
  std::memcpy(rec.fail_name, conn.target, sizeof rec.fail_name);
  co_date_time(ctx, &rec.last_fail_date, &rec.last_fail_time);
  const int64_t now = co_time_now(ctx);
  uint16_t rc = RB_RC_BAD_PWD;
  const uint16_t max = rh::cfg(ctx).max_attempts;
  if (rec.first_fail_time == 0 || now - rec.first_fail_time > kWindowSeconds) {
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd",
            rec.first_fail_time == 0 ? "user first unsuccessful login in the last 24h"
                                     : "More than 24h have passed since first unsuccessful login");
    rec.first_fail_time = static_cast<int32_t>(now);
    rec.attempts_left = max;
  } else {
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "Less than 24h have passed since first unsuccessful login");
    if (rec.attempts_left > 0) --rec.attempts_left;
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "login attempts left: %d", rec.attempts_left);
    if (rec.attempts_left == 0) rc = RB_RC_REVOKED;
  }
  if (rc == RB_RC_REVOKED) {
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "user last consecutive unsuccessful login, access revoked");
    co_log2(ctx, KVXRB121E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  } else {
    co_log2(ctx, KVXRB120E, nullptr, CO_MSG_LOG, nullptr, "%s", user.c_str());
  }
  const uint16_t written = write_user(ctx, rec);
  return written != 0 ? written : rc;
}

// A stored password that the check of a user who is not there runs against.
const std::string& no_user_pwd(CO_CTX ctx) {
  static const std::string stored = [ctx] {
    char pwd[16] = "no-such-user";
    co_crypt_pwd(ctx, pwd);
    return std::string(pwd);
  }();
  return stored;
}

uint16_t revoked(CO_CTX ctx, const std::string& user) {
  co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "user %s has his access revoked!", user.c_str());
  co_log2(ctx, KVXRB121E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return RB_RC_REVOKED;
}

}  // namespace

uint16_t rh::check_user_pwd(CO_CTX ctx, const RBH_CONN& conn, const char* entered, Block* answer) {
  const std::string user = rh::field(conn.user);
  auto rec = std::make_unique<USER_DEFINITION>();
  if (uint16_t rc = rh::read_user(ctx, user, *rec); rc != 0) {
    if (rc != RB_RC_NO_USER) return rc;
    co_check_pwd(ctx, entered, no_user_pwd(ctx).c_str());
    return RB_RC_BAD_PWD;
  }
  if (rec->attempts_left == 0) return revoked(ctx, user);
  // The one-way hash takes its time: it runs before the user's record is
  // locked, so that other sessions are not held up behind it.
  std::string pwd = stored(rec->password);
  const bool ok = co_check_pwd(ctx, entered, pwd.c_str()) == 0;
  std::fill(pwd.begin(), pwd.end(), '\0');
  std::memset(rec->password, 0, sizeof rec->password);
  if (ok) {
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "user password is correct");
    RBH_TASK_FLAGS f = rbh_task_flags(ctx);
    f.user_ok = 1;
    rbh_set_task_flags(ctx, f);
    if (rec->first_fail_time == 0) return 0;
  } else {
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "user password is not correct");
  }
  // The count is changed on the record as it stands under the lock: another
  // session of the user may have counted meanwhile.
  UserTransaction trans(ctx);
  if (trans.rc() != 0) return trans.rc();
  if (uint16_t rc = rh::read_user(ctx, user, *rec); rc != 0) return rc;
  uint16_t rc = 0;
  if (ok) {
    co_trc2(ctx, 2, TRC_RB, "rb_check_pwd", "Once an unsuccessful login attempt has been made");
    if (rec->first_fail_time != 0) rc = reset_window(ctx, answer, *rec);
  } else {
    rc = rec->attempts_left == 0 ? revoked(ctx, user) : count_failure(ctx, conn, *rec);
  }
  std::memset(rec->password, 0, sizeof rec->password);
  const uint16_t committed = trans.commit();
  return rc != 0 ? rc : committed;
}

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
    if (!user.skip()) rc = rh::check_user_pwd(ctx, conn, user.text(), &b);
    if (rc == 0 && !user.skip()) rc = rh::user_proven(ctx);
  }
  b.clear(RB_PW_USER_PWD, RB_PW_FIELD_LEN);
  b.clear(RB_PW_TARGET_PWD, RB_PW_FIELD_LEN);
  if (rc == 0) b.put32(RB_PW_AUTH, conn.auth);
  return co_trc_fn_.ret(rc);
}
