// Session start and stop: who the client is (its target and user), whether
// it may use the server, which passwords it must still prove, its rights
// and access keys, and its session handle; and the end of a session, by
// 'OF' or by the end of its task.
//
// Authorization word (RBH_CONN::auth, its bits in mora/rb/rb_rights.h) from
// the user's profile bytes R1..R9, each times its factor, then the
// session's own bits: the base system for CONFIGURATION 1 or 5, no
// communications for 2, remote administration for 4 or 5, the agent's
// session for client kinds 2 and 5. The word is computed whole at every start and every
// refresh after the database's generations moved.
//
// Password flags (the task's, RBH_TASK_FLAGS): at a start that gives answer
// fields both flags are set anew; 1 means proven or not needed. A client of
// RB-API version 1 proves its user password in the 'ON' block itself.
// The answer of a release-2 'ON' that still asks for a user password tells
// nothing of the user: a user that is not there, whose access is revoked, or
// who may not log on from the target is asked for its password as any user
// with one, and the rights word holds only the session's own bits (the
// server's kind, the same for every user). The user's checks and rights
// follow once 'PW' proved the password (rh::user_proven), and the 'PW'
// answer carries the word. A session whose user needs no password is
// complete at 'ON', rights and all, as is every release-1 session.
// Its password is checked before anything else of its user (known, rights,
// targets), and an unknown user is answered as a wrong password, so that
// the answer tells nothing of a user before the password is proven; a wrong
// one is counted as 'PW' counts it (pwd.cpp), up to the lock of the user.
// Agent-like clients (kinds 2, 4, 5) have no user; they prove their target:
// a local client is the server machine itself, a remote one proves it by the
// peer address of its connection or later by 'PW'.
//
// What a session counts in (a user interface, a server-to-server session,
// the agent mark in the target's status) is noted in RBH_CONN::counted and
// counted out once by rbh_exit_proc.
//
// An unknown target of a remote client (version 2 or above) is registered
// when the base configuration's automatic registration is on, and its first
// inventory is requested.
//
// Locks: RBH_SEMA4 around the target lookup, the checks and write of a
// registration (not its wait), and the handle counter; the croca mutex
// around the server-to-server count.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/ident.h"
#include "mora/co/lanaddr.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/secq.h"
#include "mora/co/file.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/autoreg.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_sched.h"
#include "outside/kvxpl/kvxpl.h"

namespace {

constexpr uint32_t kAllKeys = 0xFFFFFFFFu;
constexpr uint16_t kAgentTimeout = 120;
constexpr uint8_t kTypeBit4 = 0x10;
constexpr const char* kAdministrator = "Administrator";

uint32_t profile_word(const AUTH_PROFILE& p) {
  uint32_t word = 0;
  for (size_t i = 0; i < std::size(RB_AUTH_PROFILE_FACTORS); ++i) word += p.flags[i] * RB_AUTH_PROFILE_FACTORS[i];
  return word;
}

uint32_t session_bits(CO_CTX ctx, uint16_t kind) {
  const uint8_t c = rh::cfg(ctx).configuration;
  uint32_t bits = 0;
  if (c == 1 || c == 5) bits |= RB_AUTH_BASE_SYSTEM;
  if (c == 2) bits |= RB_AUTH_NO_COMMS;
  if (c == 4 || c == 5) bits |= RB_AUTH_REMOTE_ADMIN;
  if (kind == RB_CLIENT_AGENT || kind == RB_CLIENT_AGENT2) bits |= RB_AUTH_AGENT_SESSION;
  return bits;
}

void put_marker(char* field, size_t width, const char* marker) { co::bytes::field_put(field, width, marker); }

// The session key that scrambles the passwords of a remote 'PW', set once.
void set_session_key(CO_CTX ctx, const RBH_CONN& conn) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->rbh_scramble_key == 0 && !conn.local) tcb->rbh_scramble_key = static_cast<uint32_t>(std::time(nullptr));
}

void set_flags(CO_CTX ctx, int user_ok, int target_ok) {
  RBH_TASK_FLAGS f = rbh_task_flags(ctx);
  if (user_ok >= 0) f.user_ok = static_cast<uint16_t>(user_ok);
  if (target_ok >= 0) f.target_ok = static_cast<uint16_t>(target_ok);
  rbh_set_task_flags(ctx, f);
}

// The target of an agent-like session is proven without 'PW' when the client
// is on the server machine or its connection comes from the target's address.
bool target_proven_by_connection(CO_CTX ctx, const RBH_CONN& conn) {
  return conn.local || rh::peer_is_target(ctx, rh::field(conn.target).c_str());
}

// Step 4 of the user check: what the target password answer says.
void answer_target_pwd(CO_CTX ctx, const RBH_CONN& conn, char* answer) {
  bool ask = rh::cfg(ctx).target_pwd_authentication != 0;
  if (rh::agent_like(conn.client_kind)) ask = !target_proven_by_connection(ctx, conn);
  put_marker(answer, RB_ON_TARGET_PWD_LEN, ask ? RB_PWD_ASK : RB_NOPW_FLG);
  set_flags(ctx, -1, ask ? 0 : 1);
  if (ask) set_session_key(ctx, conn);
}

uint16_t lan_check(CO_CTX ctx, const RBH_CONN& conn, const DB_TARGET_CONFIG& rec) {
  const BN_CFG& c = rh::cfg(ctx);
  if (!c.lan_auth || conn.local || conn.client_kind == RB_CLIENT_STS || rec.network_config.protocol != CO_PROT_TCP)
    return 0;
  const std::string target = rh::field(conn.target);
  const std::string host(co::bytes::field_get(rec.network_config.address, 256));
  char found[CO_BILA_SIZE] = {};
  if (co_get_bila(ctx, host.c_str(), found) != 0) {
    co_log2(ctx, KVXRB018E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
    return RB_RC_NO_BILA;
  }
  std::string upper(co::bytes::field_get(found, sizeof found));
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  if (upper != rh::field(rec.lan_address)) {
    co_log2(ctx, KVXRB017E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", target.c_str(), upper.c_str());
    return RB_RC_BAD_BILA;
  }
  return 0;
}

void ask_user_pwd(CO_CTX ctx, const RBH_CONN& conn, bool ask, char* answer) {
  put_marker(answer, RB_ON_USER_PWD_LEN, ask ? RB_PWD_ASK : RB_NOPW_FLG);
  set_flags(ctx, ask ? 0 : 1, -1);
  if (ask) set_session_key(ctx, conn);
}

// Step 9 of the user check: what the user password answer says; true when
// it asks for the password.
bool answer_user_pwd(CO_CTX ctx, const RBH_CONN& conn, const USER_DEFINITION& user, const std::string& os_user,
                         char* answer) {
  const TCB* tcb = co_tcb(ctx);
  const std::string name = rh::field(user.name);
  // The administrator at the server machine: the user record of the
  // administrator, used by the machine's administrator account (the same
  // rule as the command line's administrator commands).
  const bool server_admin = conn.local && rh::field(conn.target) == rh::field(tcb->server) &&
                            name == kAdministrator && co_is_os_admin(os_user.c_str());
  // A revoked user is refused by 'PW', which checks no password of it.
  const bool ask = !server_admin && user.password[0] != '\0';
  ask_user_pwd(ctx, conn, ask, answer);
  return ask;
}

// Steps 10 and 11, once the user is proven or needs no proof.
uint16_t user_rights(CO_CTX ctx, RBH_CONN& conn, const USER_DEFINITION& user) {
  const std::string target = rh::field(conn.target);
  if (!rbh_check_login_trg(ctx, &user, target.c_str())) {
    co_log2(ctx, KVXRB009E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", rh::field(user.name).c_str(), target.c_str());
    return RB_RC_LOGIN_TRG;
  }
  conn.dak = user.dak;
  conn.tak = user.tak;
  AUTH_PROFILE profile{};
  const std::string name = rh::field(user.profile);
  const char* key = name.c_str();
  uint16_t rc = db_get(ctx, DB_APR, 1, &key, &profile, sizeof profile);
  if (rc == DBE_NOT_FOUND) {
    co_log2(ctx, KVXRB119E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
    return RB_RC_NO_PROFILE;
  }
  if (rc != 0) return rc;
  conn.auth = profile_word(profile) | session_bits(ctx, conn.client_kind);
  return 0;
}

// Steps 7 to 11 for a client with a user. With the answer field (a
// release-2 'ON') an unknown user is asked for a password like a known one,
// and what follows the password waits for its proof.
uint16_t check_user(CO_CTX ctx, RBH_CONN& conn, char* user_pwd_answer) {
  const std::string user = rh::field(conn.user);
  if (user == "remuser") {
    co_log2(ctx, KVXRB160E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return RB_RC_REMUSER;
  }
  auto rec = std::make_unique<USER_DEFINITION>();
  const uint16_t found = rh::read_user(ctx, user, *rec);
  if (found == RB_RC_NO_USER && user_pwd_answer) {
    ask_user_pwd(ctx, conn, true, user_pwd_answer);
    return 0;
  }
  if (found != 0) return found;
  std::memset(rec->password + 1, 0, sizeof rec->password - 1);  // only whether it has one is read
  char os_user[16] = {};
  if (uint16_t rc = co_get_os_user(ctx, os_user); rc != 0) return rc;
  if (user_pwd_answer && answer_user_pwd(ctx, conn, *rec, os_user, user_pwd_answer)) return 0;
  return user_rights(ctx, conn, *rec);
}

uint16_t count_in(CO_CTX ctx, RBH_CONN& conn, const std::string& target) {
  const BN_CFG& c = rh::cfg(ctx);
  if (conn.client_kind == RB_CLIENT_UI && conn.api_version >= 2 && !(conn.counted & RBH_COUNTED_UI)) {
    if (uint16_t rc = co_add_ui(ctx); rc != 0) {
      co_log2(ctx, KVXRB105E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", target.c_str(), c.max_ui);
      return rc;
    }
    conn.counted |= RBH_COUNTED_UI;
  }
  if (conn.client_kind == RB_CLIENT_STS && !(conn.counted & RBH_COUNTED_STS)) {
    auto* count = static_cast<uint16_t*>(co_croca(ctx, 18));
    co_req_croca_sema4();
    // MAX STS sessions may run at once; the next one is refused.
    const bool full = *count >= c.max_sts;
    if (!full) ++*count;
    co_clear_croca_sema4();
    if (full) {
      co_log2(ctx, KVXRB116E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", target.c_str(), c.max_sts);
      return RB_RC_MAX_STS;
    }
    conn.counted |= RBH_COUNTED_STS;
  }
  return 0;
}

void count_out_sts(CO_CTX ctx) {
  auto* count = static_cast<uint16_t*>(co_croca(ctx, 18));
  co_req_croca_sema4();
  if (*count > 0) --*count;
  co_clear_croca_sema4();
}

// A queue the session opened, by its anchor.
void close_queue(CO_CTX ctx, uint32_t& anchor) {
  void* handle = nullptr;
  if (anchor && rbh_anchor_get(ctx, anchor, RBH_ANCHOR_QUEUE, &handle) == 0) {
    co_close_secq(ctx, static_cast<CO_QUEUE_REC*>(handle));
    rbh_anchor_free(ctx, anchor, RBH_ANCHOR_QUEUE);
  }
  anchor = 0;
}

void exit_routine(CO_CTX ctx, int type) { rbh_exit_proc(ctx, type); }

// The first 148 bytes of a target record, under RBH_SEMA4.
uint16_t look_up(CO_CTX ctx, const std::string& target, TRG_CNTL& head) {
  rh::Sema4Hold hold(ctx);
  if (hold.rc() != 0) return RB_RC_INTERNAL;
  const char* key = target.c_str();
  return db_get(ctx, DB_TRG, 1, &key, &head, 148);
}

// A remote client of version 2 or above registers an unknown target when
// the base configuration says so.
bool registers(CO_CTX ctx, const RBH_CONN& conn) {
  return conn.api_version >= 2 && rh::cfg(ctx).autom_targ_reg && !conn.local;
}

// Registers the unknown target of the block and reads it: the lookup's code.
// The queues that the registration report and the inventory request used
// were opened before the session has its handle: they are closed here.
uint16_t register_target(CO_CTX ctx, rh::Block& b, const std::string& target, TRG_CNTL& head) {
  bool registered = false;
  if (uint16_t rc = rh::auto_register(ctx, b.data(), &registered); rc != 0) return rc;
  const uint16_t rc = look_up(ctx, target, head);
  if (rc == 0 && registered) sched_inv(ctx, target.c_str());
  rbh_free_queue(ctx);
  return rc;
}

// Steps 6 to 9: the session's target must be known here and may use the API.
uint16_t find_target(CO_CTX ctx, const RBH_CONN& conn, rh::Block& b, TRG_CNTL& head) {
  const std::string target = rh::field(conn.target);
  uint16_t rc = look_up(ctx, target, head);
  if (rc == DBE_NOT_FOUND && registers(ctx, conn)) rc = register_target(ctx, b, target, head);
  if (rc == DBE_NOT_FOUND) {
    co_log2(ctx, KVXRB008E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
    return RB_RC_NO_TARGET;
  }
  if (rc != 0) return rc;
  if (head.type & DB_TARGET_REMOTE && conn.client_kind != RB_CLIENT_STS && conn.client_kind != RB_CLIENT_AGENT) {
    co_log2(ctx, KVXRB023E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
    return RB_RC_REMOTE_TRG;
  }
  return 0;
}

uint16_t new_handle(CO_CTX ctx, RBH_CONN& conn, rh::Block& b) {
  rh::Sema4Hold hold(ctx);
  if (hold.rc() != 0) return RB_RC_INTERNAL;
  RBH_CNTL* area = rh::cntl(ctx);
  // Handle 0 means "no session": the counter skips it when it wraps.
  if (++area->handle == 0) ++area->handle;
  conn.handle = area->handle;
  b.put32(RB_OFF_HANDLE, conn.handle);
  return 0;
}

// Takes over the block's identity: step 2 for a local client, step 5.
void take_identity(CO_CTX ctx, RBH_CONN& conn, rh::Block& b) {
  if (conn.local) {
    char name[64] = {};
    char pwd[16] = {};
    co_get_target(ctx, name, pwd);
    b.put_text(RB_ON_TARGET, 64, co::bytes::field_get(name, sizeof name));
    b.clear(RB_ON_TARGET_PWD, RB_ON_TARGET_PWD_LEN);
    co::ByteWriter(static_cast<std::byte*>(b.data()) + RB_ON_TARGET_PWD, sizeof pwd).bytes(pwd, sizeof pwd);
    std::memset(pwd, 0, sizeof pwd);
  }
  co::bytes::field_put(conn.target, b.text(RB_ON_TARGET, 64));
  conn.client_kind = b.u16(RB_ON_CLIENT_KIND);
}

// Step 10: the answer and task fields of an accepted target.
void fill_session(CO_CTX ctx, RBH_CONN& conn, rh::Block& b, const TRG_CNTL& head) {
  TCB* tcb = co_tcb(ctx);
  b.put16(RB_ON_TARGET_TYPE, head.type);
  b.put16(RB_ON_MAX_TARGETS, static_cast<uint16_t>(rh::cfg(ctx).max_targets));
  const std::string user = b.text(RB_ON_USER, 16);
  co::bytes::field_put(conn.user, user);
  co::bytes::field_put(tcb->user, user);
  conn.target_os = b.u16(RB_ON_TARGET_OS);
  co_get_target(ctx, nullptr, nullptr);
  std::memcpy(tcb->client_target, conn.target, sizeof conn.target);
  b.put_text(RB_ON_SERVER, 64, rh::field(tcb->target));
  co::bytes::field_put(tcb->server, rh::field(tcb->target));
}

char* field_at(rh::Block& b, size_t offset) { return static_cast<char*>(b.data()) + offset; }

}  // namespace

uint16_t rbh_user_auth(CO_CTX ctx, void* block, char* target_pwd_answer, char* user_pwd_answer) {
  CO_TRACE_FUNCTION(ctx);
  (void)block;
  RBH_CONN& conn = *rbh_conn(ctx);
  const std::string target = rh::field(conn.target);
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  uint16_t rc = rh::read_target(ctx, target, rec.get(), sizeof *rec);
  if (rc != 0) return co_trc_fn_.ret(rc);
  const TRG_CNTL& t = rec->fixed;
  if (conn.client_kind == RB_CLIENT_AGENT && !(t.mode & (DB_TARGET_PULL | DB_TARGET_PUSH)) &&
      !(t.type & DB_TARGET_REMOTE && t.type & (kTypeBit4 | DB_SERVER))) {
    co_log2(ctx, KVXRB036E, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
    return co_trc_fn_.ret(RB_RC_AGENT_MODE);
  }
  conn.api_trace = conn.client_kind & t.log[0];
  conn.log_level = t.log[1];
  if (target_pwd_answer) answer_target_pwd(ctx, conn, target_pwd_answer);
  if (rc = lan_check(ctx, conn, *rec); rc != 0) return co_trc_fn_.ret(rc);

  conn.auth = session_bits(ctx, conn.client_kind);
  if (rh::agent_like(conn.client_kind)) {
    conn.dak = conn.tak = kAllKeys;
    if (user_pwd_answer) {
      put_marker(user_pwd_answer, RB_ON_USER_PWD_LEN, RB_NOPW_FLG);
      set_flags(ctx, 1, -1);
    }
  } else if (rc = check_user(ctx, conn, user_pwd_answer); rc != 0) {
    return co_trc_fn_.ret(rc);
  }
  conn.trg_gen = rh::target_gen(ctx);
  conn.usr_gen = rh::user_gen(ctx);
  return co_trc_fn_.ret(0);
}

uint16_t rbh_olduser_auth(CO_CTX ctx, void* block, const char* entered) {
  CO_TRACE_FUNCTION(ctx);
  (void)block;
  const RBH_CONN& conn = *rbh_conn(ctx);
  if (rh::agent_like(conn.client_kind)) {
    // Release 1 has no 'PW': its agents prove their target by address only.
    set_flags(ctx, 1, target_proven_by_connection(ctx, conn) ? 1 : 0);
    return co_trc_fn_.ret(0);
  }
  set_flags(ctx, -1, 1);
  const std::string user = rh::field(conn.user);
  if (user == "remuser") {
    co_log2(ctx, KVXRB160E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return co_trc_fn_.ret(RB_RC_REMUSER);
  }
  auto rec = std::make_unique<USER_DEFINITION>();
  const uint16_t found = rh::read_user(ctx, user, *rec);
  if (found == RB_RC_NO_USER) return co_trc_fn_.ret(RB_RC_BAD_PWD);
  if (found != 0) return co_trc_fn_.ret(found);
  const bool has_pwd = rec->password[0] != '\0';
  std::memset(rec->password, 0, sizeof rec->password);
  if (!has_pwd) {
    set_flags(ctx, 1, -1);
    return co_trc_fn_.ret(0);
  }
  return co_trc_fn_.ret(rh::check_user_pwd(ctx, conn, entered, nullptr));
}

uint16_t rbh_check_login_trg(CO_CTX ctx, const USER_DEFINITION* user, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  const std::string_view name(target ? target : "");
  bool listed = false;
  for (uint16_t i = 0; i < std::min<uint16_t>(user->num_trgs, DB_USR_MAX_TRGS); ++i)
    if (co::bytes::field_get(user->trgs[i]) == name) listed = true;
  const bool allowed = user->all_trg ? !(user->excl_trg && listed) : listed;
  return co_trc_fn_.ret(allowed ? 1 : 0);
}

uint16_t rbh_server_has_tg(CO_CTX ctx, const char* server, uint16_t* flag) {
  CO_TRACE_FUNCTION(ctx);
  *flag = 0;
  DB_TRG_SELECT sel{};
  co::bytes::field_put(sel.server_name, server ? server : "");
  uint8_t state[DB_TRG_LIST_SIZE] = {};
  if (uint16_t rc = db_init_list(ctx, DB_TRG, &sel, state, sizeof state); rc != 0) return co_trc_fn_.ret(rc);
  TRG_CNTL head{};
  uint16_t rc = db_get_more(ctx, DB_TRG, state, &head, 148);
  if (rc == DBE_END_OF_LIST) return co_trc_fn_.ret(0);
  if (rc != 0) return co_trc_fn_.ret(rc);
  *flag = 1;
  return co_trc_fn_.ret(0);
}

uint16_t rb_start_api(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  RBH_CONN& conn = *rbh_conn(ctx);
  // A new start ends whatever session the entry held, as its end would
  // (counted out, queues, lists and agent work given back; an agent on the
  // server machine has no connection whose end says so): until it
  // succeeds the task has no valid handle, no rights and nothing proven.
  rbh_exit_proc(ctx, 0);
  conn.handle = 0;
  conn.auth = conn.dak = conn.tak = 0;
  set_flags(ctx, 0, 0);
  conn.api_version = b.u32(RB_ON_VERSION);
  conn.api_level = b.u32(RB_ON_LEVEL);
  conn.local = b.u32(RB_OFF_CONN_HANDLE) == 0 ? 1 : 0;
  const std::string request_copy = b.raw(0, b.size());
  take_identity(ctx, conn, b);
  const std::string target = rh::field(conn.target);

  if (uint16_t rc = count_in(ctx, conn, target); rc != 0) return co_trc_fn_.ret(rc);
  co_reg_exit(ctx, exit_routine);

  TRG_CNTL head{};
  if (uint16_t rc = find_target(ctx, conn, b, head); rc != 0) return co_trc_fn_.ret(rc);
  fill_session(ctx, conn, b, head);

  const bool v1 = conn.api_version < 2;
  uint16_t rc = 0;
  if (v1) {
    std::string entered = b.text(RB_ON_USER_PWD, RB_ON_USER_PWD_LEN);
    rc = rbh_olduser_auth(ctx, block, entered.c_str());
    std::fill(entered.begin(), entered.end(), '\0');
    if (rc != 0) return co_trc_fn_.ret(rc);
  }
  rc = v1 ? rbh_user_auth(ctx, block, nullptr, nullptr)
          : rbh_user_auth(ctx, block, field_at(b, RB_ON_TARGET_PWD), field_at(b, RB_ON_USER_PWD));
  if (rc != 0) return co_trc_fn_.ret(rc);
  if (!conn.local) b.put32(RB_ON_SESSION_KEY, co_tcb(ctx)->rbh_scramble_key);
  if (rh::cfg(ctx).plan_feature == 1 && rb_pln_auth(ctx) == 1) b.put32(RB_ON_PLAN_AUTH, 1);
  b.put32(RB_ON_AUTH, conn.auth);
  b.put16(RB_ON_MAX_TARGETS, static_cast<uint16_t>(rh::cfg(ctx).max_targets));

  if (conn.api_trace) {
    std::string copy = request_copy;
    rh::Block(copy.data(), copy.size()).put16(RB_OFF_RC, 0);
    rbh_trace(ctx, copy.data(), RBH_TRACE_REQUEST);
  }
  if (rc = new_handle(ctx, conn, b); rc != 0) return co_trc_fn_.ret(rc);

  if (conn.client_kind == RB_CLIENT_AGENT) {
    conn.timeout = kAgentTimeout;
    if (rbh_task_flags(ctx).target_ok) {
      rc = rh::mark_agent_session(ctx, conn, true, true);
      if (rc == 0) conn.counted |= RBH_MARKED_AGENT;
    }
  }
  return co_trc_fn_.ret(rc);
}

uint16_t rb_stop_api(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  (void)block;
  uint16_t rc = rbh_exit_proc(ctx, 0);
  co_tcb(ctx)->server[0] = '\0';
  return co_trc_fn_.ret(rc);
}

uint16_t rbh_exit_proc(CO_CTX ctx, int reason) {
  CO_TRACE_FUNCTION(ctx);
  RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) {
    co_trc2(ctx, 2, TRC_RB, "rbh_exit_proc", "RBH_CONN has already been freed");
    return co_trc_fn_.ret(0);
  }
  uint16_t rc = 0;
  if (conn->counted & RBH_COUNTED_UI) co_del_ui(ctx);
  if (conn->counted & RBH_COUNTED_STS) count_out_sts(ctx);
  if (conn->counted & RBH_MARKED_AGENT) rc = rh::mark_agent_session(ctx, *conn, false, false);
  conn->counted = 0;
  rbh_free_queue(ctx);
  rbh_end_lists(ctx);
  rbh_anchor_free_all(ctx);
  if (reason != 0) {
    co_free_int(ctx, conn, "rbh_exit_proc");
    co_tcb(ctx)->rbh_conn = nullptr;
  }
  return co_trc_fn_.ret(rc);
}

uint16_t rh::user_proven(CO_CTX ctx) {
  RBH_CONN* conn = rbh_conn(ctx);
  if (!conn || rh::agent_like(conn->client_kind)) return 0;
  auto rec = std::make_unique<USER_DEFINITION>();
  uint16_t rc = rh::read_user(ctx, rh::field(conn->user), *rec);
  std::memset(rec->password, 0, sizeof rec->password);
  if (rc == 0) rc = user_rights(ctx, *conn, *rec);
  if (rc != 0) {
    // Proven, but refused all the same: the session gets nothing.
    set_flags(ctx, 0, -1);
    conn->auth = session_bits(ctx, conn->client_kind);
    return rc;
  }
  conn->trg_gen = rh::target_gen(ctx);
  conn->usr_gen = rh::user_gen(ctx);
  return 0;
}

void rh::agent_proven(CO_CTX ctx) {
  RBH_CONN* conn = rbh_conn(ctx);
  if (!conn || conn->client_kind != RB_CLIENT_AGENT || conn->counted & RBH_MARKED_AGENT) return;
  if (rh::mark_agent_session(ctx, *conn, true, true) == 0) conn->counted |= RBH_MARKED_AGENT;
}

uint16_t rbh_free_queue(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) return co_trc_fn_.ret(0);
  close_queue(ctx, conn->sched_queue);
  close_queue(ctx, conn->sched_input);
  rh::close_agent_work(ctx, *conn);
  if (conn->corr_file != -1) {
    co_close(ctx, conn->corr_file);
    conn->corr_file = -1;
  }
  close_queue(ctx, conn->rh_input);
  close_queue(ctx, conn->rh_ordered);
  conn->rh_open = 0;
  conn->sched_open = 0;
  return co_trc_fn_.ret(0);
}
