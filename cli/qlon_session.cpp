// The server session of a command: start (ON, and PW when the server asks
// for passwords; the session's rights word comes in the answer of the one
// that completes the proof), the one path to the client request-block library
// (issue_rbapi), stop (OF), and two small routines that commands share:
// the identifier of an accepted request and the yes/no confirmation.
//
// Session states (TWS rbapi_handle.rbh):
//   0 --conn_to_svr ok--> open --mrx_disc_svr--> 0
//   open --a block answered 0x3005--> 0 (the transport is gone; no OF)
// In the interactive session the client library keeps the session of
// saved_start open across commands (outside/kvxrb/kvxrb.h); the dispatcher
// closes it when the session ends.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/qlon_int.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kRcLogonFailed = 266;   // KVXCL250E
constexpr uint16_t kRcStartRefused = 505;  // KVXCLD29E
constexpr uint16_t kRcBadPassword = 421;   // KVXCLL59E, the server's 0x3146
constexpr uint16_t kStartRefused = 0x3096;
constexpr uint16_t kIgnoreRc = 0xFFFF;
constexpr uint16_t kOnRefusedMsg = 43527;  // KVXCL749E
constexpr uint16_t kConnectedMsg = 34575;  // KVXCL501I
constexpr uint16_t kCheckingMsg = 34579;   // KVXCL505I
constexpr uint16_t kLogonsMsg = 43982;     // KVXCLC63I
constexpr uint16_t kBadLengthMsg = 43574;  // KVXCL803W
constexpr uint8_t kSessionMobileType = 7;
constexpr uint16_t kClientCli = 3;
constexpr uint32_t kRbApiVersion = 2, kRbApiLevel = 2;
constexpr size_t kSessionNameLen = 64, kMarkerLen = 16;
constexpr size_t kPwText = 60, kPwCount = 124, kPwBytes = 126;
constexpr size_t kOnOptions = RB_ON_PLAN_AUTH;

std::string session_field(const uint8_t* block, size_t offset, size_t width) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(block) + offset, width));
}

bool is_nopw(const char* marker) { return std::strncmp(marker, RB_NOPW_FLG, kMarkerLen) == 0; }

const BN_CFG& base_cfg(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }

// Fills the ON block for a session with `server`.
uint8_t* fill_on(CO_CTX ctx, const char* server) {
  uint8_t* on = tws_of(ctx)->rblks->on;
  clim_fill_header(ctx, on, RB_START_API, kOnLen);
  bytes::store16le(on + RB_ON_CLIENT_KIND, kClientCli);
  // The block layout this client speaks: the server's current one, whose
  // passwords go in the PW block (an older version would send them here).
  bytes::store32le(on + RB_ON_VERSION, kRbApiVersion);
  bytes::store32le(on + RB_ON_LEVEL, kRbApiLevel);
  bytes::field_put(reinterpret_cast<char*>(on) + RB_ON_SERVER, kSessionNameLen,
                   bytes::field_get(server, kSessionNameLen));
  bytes::field_put(reinterpret_cast<char*>(on) + RB_ON_USER, kIdLen, bytes::field_get(tcb_user_id(ctx), kIdLen));
  return on;
}

ClimOnReply read_on(const uint8_t* on) {
  ClimOnReply r;
  r.handle.rbh = bytes::load32le(on + RB_OFF_HANDLE);
  r.handle.rbx = bytes::load32le(on + RB_OFF_CONN_HANDLE);
  bytes::field_put(r.user_marker, sizeof r.user_marker, session_field(on, RB_ON_USER_PWD, kMarkerLen));
  bytes::field_put(r.target_marker, sizeof r.target_marker, session_field(on, RB_ON_TARGET_PWD, kMarkerLen));
  r.target = session_field(on, RB_ON_TARGET, kSessionNameLen);
  r.server = session_field(on, RB_ON_SERVER, kSessionNameLen);
  r.flags = bytes::load32le(on + RB_ON_AUTH);
  r.options = bytes::load32le(on + kOnOptions);
  return r;
}

// A session start that failed: the code the caller expects comes back as
// it is; any other is reported and comes back as its command-line rc, so
// that the command ends with a code of the error table.
uint16_t report_start_failure(CO_CTX ctx, uint16_t rc, uint16_t expected_rc) {
  if (rc == expected_rc || expected_rc == kIgnoreRc) return rc;
  const uint16_t mapped = handle_rbapi_rc(ctx, rc, nullptr);
  return mapped != 0 ? mapped : rc;
}

void session_show(CO_CTX ctx, uint16_t msg, const char* insert) {
  co_log2_notest(ctx, msg, nullptr, CO_MSG_STDOUT, nullptr, "%s", insert);
}

}  // namespace

void clim_adopt_session(CO_CTX ctx, const ClimOnReply& r) {
  TWS* tws = tws_of(ctx);
  tws->rbapi_handle = r.handle;
  tws->server_flags = r.flags;
  tws->server_opts = r.options;
  bytes::field_put(tws->session_server, sizeof tws->session_server, r.server);
  bytes::field_put(tws->session_target, sizeof tws->session_target, r.target);
}

uint16_t clim_start_api(CO_CTX ctx, const char* server, ClimOnReply* reply) {
  uint8_t* on = fill_on(ctx, server);
  issue_rbapi(ctx, on);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc == 0) *reply = read_on(on);
  return rc;
}

uint8_t clim_server_type(const char* asked, uint32_t flags) {
  return std::strcmp(asked, "MYSELF") == 0 ? kSessionMobileType : server_type_of_flags(flags);
}

uint8_t server_type_of_flags(uint32_t flags) {
  const uint8_t bits = static_cast<uint8_t>(flags >> 16);
  if (bits & 0x04) return 2;
  if ((bits & 0x01) && (bits & 0x10)) return 5;
  if (bits & 0x10) return 4;
  if (bits & 0x01) return 1;
  return 3;
}

void issue_rbapi(CO_CTX ctx, void* block) {
  const char* fn = "issue_rbapi";
  auto* b = static_cast<uint8_t*>(block);
  CL_TRC(ctx, 3, fn, "Calling rb_api function %2.2s", reinterpret_cast<const char*>(b));
  TWS* tws = tws_of(ctx);
  const uint16_t code = bytes::load16le(b);
  const uint16_t rc = rb_api(ctx, block);
  tws->LAST_RBAPI_RC = static_cast<int16_t>(rc);
  CL_TRC(ctx, 3, fn, "rb_api return code is %0#6hX", bytes::load16le(b + RB_OFF_RC));
  if (code == RB_START_API && rc != 0) co_log2(ctx, kOnRefusedMsg, nullptr, CO_MSG_LOG, nullptr, "%0#6X", rc);
  if (code == RB_CHECK_PWD) {
    // The passwords leave no copy; a successful answer's rights stay.
    const uint32_t rights = rc == 0 ? bytes::load32le(b + RB_PW_AUTH) : 0;
    std::memset(b + RB_PW_USER_PWD, 0, 2 * RB_PW_FIELD_LEN);
    bytes::store32le(b + RB_PW_AUTH, rights);
  }
  if (rc == RB_XPORT_FAIL) {
    tws->rbapi_handle.rbh = 0;
    CL_TRC(ctx, 3, fn, "Zeroing saved interactive mode RB_START_API...");
    if (tws->rblks != nullptr) std::memset(tws->rblks->saved_start, 0, kOnLen);
  }
}

uint16_t conn_default_svr(CO_CTX ctx, RBAPI_HANDLE* handle, char* asked_name, char* server_name, char* target_name,
                          uint32_t* flags, uint16_t expected_rc, uint16_t, char* user_marker, char* target_marker) {
  const BN_CFG& cfg = base_cfg(ctx);
  std::string asked = clim_mobile_mode(ctx) == CO_MOBILE_FULLY_DISC
                          ? std::string("MYSELF")
                          : std::string(bytes::field_get(cfg.server[0].name, kSessionNameLen));
  CL_TRC(ctx, 3, "conn_default_svr", "server is %s ", asked.c_str());
  ClimOnReply r;
  if (const uint16_t rc = clim_start_api(ctx, asked.c_str(), &r); rc != 0)
    return report_start_failure(ctx, rc, expected_rc);
  *handle = r.handle;
  bytes::field_put(asked_name, kSessionNameLen + 1, asked);
  bytes::field_put(server_name, kSessionNameLen + 1, r.server);
  bytes::field_put(target_name, kSessionNameLen + 1, r.target);
  *flags = r.flags;
  std::memcpy(user_marker, r.user_marker, sizeof r.user_marker);
  std::memcpy(target_marker, r.target_marker, sizeof r.target_marker);
  tws_of(ctx)->server_opts = r.options;
  return 0;
}

uint16_t conn_to_svr(CO_CTX ctx, parsed_args*, uint16_t expected_rc, uint16_t use_default, uint16_t announce) {
  const char* fn = "conn_to_svr";
  TWS* tws = tws_of(ctx);
  if (uint16_t rc = clim_alloc_rblks(ctx); rc != 0) return rc;
  char name[kSessionNameLen + 1] = {};
  uint8_t type = 0;
  uint16_t rc = read_config(ctx, name, &type);
  if (rc != 0 && rc != kCfgMissing && rc != kCfgShort) return rc;
  const bool default_path = rc != 0 || use_default;
  ClimOnReply r;
  // The record is written once the logon has succeeded: a user id that the
  // server refuses leaves no file.
  std::string record_name;
  if (default_path) {
    CL_TRC(ctx, 3, fn, "No cfg exists or cfg has a wrong length");
    if (rc == kCfgShort) co_log2(ctx, kBadLengthMsg, nullptr, CO_MSG_LOG, nullptr, "%s", tws->cfg_path);
    char asked[kSessionNameLen + 1] = {}, server[kSessionNameLen + 1] = {}, target[kSessionNameLen + 1] = {};
    rc = conn_default_svr(ctx, &r.handle, asked, server, target, &r.flags, expected_rc, announce, r.user_marker,
                          r.target_marker);
    if (rc != 0) return rc;
    tws->server_type = clim_server_type(asked, r.flags);
    r.server = server;
    r.target = target;
    r.options = tws->server_opts;
    clim_adopt_session(ctx, r);
    record_name = asked;
  } else {
    if ((rc = clim_start_api(ctx, name, &r)) != 0) {
      if (expected_rc != kIgnoreRc && rc != expected_rc) {
        if (rc == kStartRefused) {
          CL_TRC(ctx, 3, fn, "LAST_RBAPI_RC = %hx", rc);
          return CLIM_ERROR(ctx, kRcStartRefused, "%s", name);
        }
        CLIM_ERROR(ctx, kRcLogonFailed, "%s", name);
      }
      return report_start_failure(ctx, rc, expected_rc);
    }
    const uint8_t derived = clim_server_type(name, r.flags);
    tws->server_type = derived;
    clim_adopt_session(ctx, r);
    if (derived != type) {
      CL_TRC(ctx, 3, fn, "Server configuration has changed - update file");
      record_name = name;
    }
  }
  if (!is_nopw(r.user_marker) || !is_nopw(r.target_marker)) {
    rc = check_pwd(ctx, r.user_marker, r.target_marker, default_path ? announce : 0, tws->session_server);
    CL_TRC(ctx, 3, fn, "rc from check_pwd is: %d", rc);
    if (rc != 0) return rc;
  } else if (default_path && announce) {
    session_show(ctx, kCheckingMsg, tws->session_server);
  }
  if (!record_name.empty() && (rc = write_config(ctx, record_name.c_str(), tws->server_type)) != 0) return rc;
  if (default_path && announce) session_show(ctx, kConnectedMsg, tws->session_server);
  return 0;
}

uint16_t clim_console_logon(CO_CTX ctx, parsed_args* args) {
  const uint16_t tries = std::max<uint16_t>(1, base_cfg(ctx).max_attempts);
  uint16_t rc = 0;
  for (uint16_t n = 1;; ++n) {
    rc = conn_to_svr(ctx, args, 0, 0, 0);
    if (rc != kRcBadPassword || n >= tries) break;
    // Its message shown, the wrong password goes and the next is asked for.
    clim_wipe(tcb_user_pwd(ctx), kIdLen);
  }
  if (rc == 0) mrx_disc_svr(ctx);
  return rc;
}

uint16_t check_pwd(CO_CTX ctx, const char* user_marker, const char* target_marker, uint16_t announce,
                   const char* server_name) {
  TWS* tws = tws_of(ctx);
  if (!is_nopw(user_marker)) {
    if (uint16_t rc = fetch_pwd(ctx); rc != 0) {
      CL_TRC(ctx, 3, "check_pwd", "rc from fetch_pwd is: %d", rc);
      return rc;
    }
  } else {
    bytes::field_put(tcb_user_pwd(ctx), kIdLen, RB_NOPW_FLG);
  }
  if (!is_nopw(target_marker)) {
    if (uint16_t rc = co_get_target(ctx, nullptr, tcb_target_pwd(ctx)); rc != 0) return rc;
  } else {
    bytes::field_put(tcb_target_pwd(ctx), kIdLen, RB_NOPW_FLG);
  }
  uint8_t* pw = tws->rblks->pw;
  clim_fill_header(ctx, pw, RB_CHECK_PWD, kPwLen);
  std::memcpy(pw + RB_PW_USER_PWD, tcb_user_pwd(ctx), RB_PW_FIELD_LEN);
  std::memcpy(pw + RB_PW_TARGET_PWD, tcb_target_pwd(ctx), RB_PW_FIELD_LEN);
  if (announce) session_show(ctx, kCheckingMsg, server_name);
  issue_rbapi(ctx, pw);
  const uint16_t rc = static_cast<uint16_t>(tws->LAST_RBAPI_RC);
  if (rc != 0) {
    CLIM_ERROR(ctx, kRcLogonFailed, "%s", server_name);
    return report_start_failure(ctx, rc, 0);
  }
  // The rights come with the proof; the 'ON' answer held the server's bits
  // (or, from a server that gives them there, the rights as well).
  tws->server_flags |= bytes::load32le(pw + RB_PW_AUTH);
  CL_TRC(ctx, 3, "check_pwd", "The session's rights word is %08X", tws->server_flags);
  if (const uint16_t count = bytes::load16le(pw + kPwCount); count != 0) {
    const uint8_t* v = pw + kPwBytes;
    const std::string text = session_field(pw, kPwText, kSessionNameLen);
    co_log2_notest(ctx, kLogonsMsg, nullptr, CO_MSG_STDOUT, nullptr, "%d|%d|%d|%02d|%02d|%02d|%s", count, v[0],
                   v[1], v[2], v[3], v[4], text.c_str());
  }
  return 0;
}

uint16_t mrx_disc_svr(CO_CTX ctx) {
  TWS* tws = tws_of(ctx);
  if (tws->rbapi_handle.rbh == 0) return 0;
  uint8_t* of = tws->rblks->of;
  clim_fill_header(ctx, of, RB_STOP_API, kOfLen);
  issue_rbapi(ctx, of);
  if (tws->LAST_RBAPI_RC != 0) {
    if (uint16_t rc = handle_rbapi_rc(ctx, static_cast<uint16_t>(tws->LAST_RBAPI_RC), nullptr); rc != 0) {
      CL_TRC(ctx, 3, "mrx_disc_svr", "<><><><><> QUITTING");
      return rc;
    }
  }
  tws->rbapi_handle.rbh = 0;
  if (!cl_words(ctx)->interactive) {
    CL_TRC(ctx, 3, "mrx_disc_svr", "Zeroing saved RB_START_API...");
    std::memset(tws->rblks->saved_start, 0, kOnLen);
  }
  return 0;
}

void display_correl(CO_CTX ctx, const void* sr_block) {
  const auto* sr = static_cast<const uint8_t*>(sr_block);
  auto number = [](uint32_t v) { return v == 0xFFFFFFFFu ? std::string() : std::to_string(v); };
  co_log2_notest(ctx, 34774, nullptr, CO_MSG_STDOUT, nullptr, nullptr);
  session_show(ctx, 43632, session_field(sr, 104, 16).c_str());
  session_show(ctx, 34775, session_field(sr, 88, 16).c_str());
  session_show(ctx, 34777, number(bytes::load32le(sr + 168)).c_str());
  session_show(ctx, 43633, number(bytes::load32le(sr + 172)).c_str());
}

uint16_t clim_submitted(CO_CTX ctx, const void* sr_block, uint16_t rb_rc, bool show_id) {
  constexpr uint16_t kQueuedNoHandler = 0x4500, kQueuedNoScheduler = 0x4005, kRcQueued = 333;
  if (rb_rc != 0 && rb_rc != kQueuedNoHandler && rb_rc != kQueuedNoScheduler)
    return handle_rbapi_rc(ctx, rb_rc, nullptr);
  if (show_id) display_correl(ctx, sr_block);
  // Queued, but nothing carries it out until the program named is back.
  if (rb_rc == kQueuedNoHandler) return CLIM_ERROR(ctx, kRcQueued);
  return rb_rc == kQueuedNoScheduler ? handle_rbapi_rc(ctx, rb_rc, nullptr) : 0;
}

void get_del_confirm(CO_CTX ctx, uint16_t prompt_msg, const char* insert, const char* force, uint16_t* answer) {
  const char* fn = "get_del_confirm";
  if (force != nullptr) {
    CL_TRC(ctx, 3, fn, "Forced");
    *answer = 1;
    return;
  }
  const ClimConsole* console = clim_console();
  for (;;) {
    session_show(ctx, prompt_msg, insert);
    char line[81] = {};
    if (console != nullptr) {
      // The console's answer: a console that has gone answers no.
      if (!console->read_line(line, sizeof line, true)) {
        *answer = 0;
        return;
      }
      if (line[0] == '\0') continue;
    } else {
      co_fgetmbs(ctx, line, sizeof line, stdin);
    }
    if (line[0] == '\0') {
      // An input that has ended (or failed) can never answer: no.
      if (std::feof(stdin) || std::ferror(stdin)) {
        CL_TRC(ctx, 3, fn, "EOF on stdin");
        *answer = 0;
        return;
      }
      continue;
    }
    uint16_t yes_no = 0;
    co_check_yesno(ctx, line, &yes_no);
    if (yes_no == 2) {
      CL_TRC(ctx, 3, fn, "Unrecognised response");
      continue;
    }
    *answer = yes_no == 1 ? 1 : 0;
    return;
  }
}
