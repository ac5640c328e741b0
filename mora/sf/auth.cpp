// The rights check of a request-block session: the session user's rights
// mask against the rights a function needs, and the own-target limit.
//
// A task without a session has no user whose rights could be checked: it is
// refused, never let through.
//
// Locks: none of its own; the user record is read through the database
// library.
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/co/trace.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rbh_conn.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace {

// A user granted none of the rights: SF_RC_NOT_AUTH for a known user.
uint16_t refuse(CO_CTX ctx, const std::string& user, const char* function, uint16_t log_flag) {
  USER_DEFINITION rec{};
  const char* key = user.c_str();
  uint16_t rc = db_get(ctx, DB_USR, 1, &key, &rec, sizeof rec);
  if (rc == DBE_NOT_FOUND) {
    co_log2(ctx, KVXSF007E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, user.c_str());
    return SF_RC_NO_USER;
  }
  if (rc) return rc;
  if (log_flag) {
    const std::string profile(co::bytes::field_get(rec.profile, sizeof rec.profile));
    co_log2(ctx, KVXSF008E, nullptr, CO_MSG_LOG, nullptr, "%s|%2.2s|%s", user.c_str(), function ? function : "",
            profile.c_str());
  }
  return SF_RC_NOT_AUTH;
}

}  // namespace

uint16_t sf_auth(CO_CTX ctx, const char* function, uint32_t rights, const char* target, uint16_t actions,
                 uint16_t log_flag) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  const RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) return co_trc_fn_.ret(SF_RC_NOT_AUTH);
  const std::string user(co::bytes::field_get(conn->user, sizeof conn->user));
  if ((rights & conn->auth) == 0) return co_trc_fn_.ret(refuse(ctx, user, function, log_flag));

  if (actions & SF_ACT_TARGET && conn->auth & RB_AUTH_OWN_TARGET) {
    const std::string_view own = co::bytes::field_get(conn->target, sizeof conn->target);
    const std::string asked = target ? target : "";
    if (asked != own) {
      co_log2(ctx, KVXSF009E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", user.c_str(), asked.c_str());
      return co_trc_fn_.ret(SF_RC_NOT_AUTH);
    }
  }
  return co_trc_fn_.ret(0);
}
