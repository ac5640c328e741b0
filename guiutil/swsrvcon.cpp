// The server connection of the secondary GUI programs (swsrvcon.h): task,
// shared area, logon, stop, and every block with its one restart.
#include "guiutil/swsrvcon.h"

#include <algorithm>
#include <cstring>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/co/sema4.h"
#include "ui/framework/mrxcvrng.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_answer.h"
#include "ui/framework/gi_area.h"

CO_CTX sw_task_context = nullptr;

namespace {

constexpr const char* kTaskName = "Qlongi";
constexpr const char* kMyself = "MYSELF";
// The administration GUI's area ends with its window table; ours stops
// there.
static_assert(offsetof(gi_shared_area, window_table) == SW_AREA_SIZE);
constexpr size_t kAreaAsyncFlag = offsetof(gi_shared_area, session_selector);
// The work area's index when the shared area could not be had.
constexpr uint32_t SW_NO_AREA = 0xFFFFFFFF;

void trace(const char* function, const char* text) {
  if (co_trc_test(sw_task_context, 0, SW_TRC_COMPONENT) != 0)
    co_trc2(sw_task_context, 0, SW_TRC_COMPONENT, function, "%s", text);
}

// Copies at most `width` bytes of `text` into a zeroed field of `width`
// bytes (`room` bytes in all, so a full field keeps its terminating zero
// where the layout has one).
void put_text(uint8_t* field, size_t width, const std::string& text) {
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

bool marker_is(const uint8_t* field, const char* marker) {
  return std::strncmp(reinterpret_cast<const char*>(field), marker, RB_ON_USER_PWD_LEN) == 0;
}

// The index of the segment in the shared control area: what the work
// area keeps at 588, as every library of the program reads it.
uint32_t segment_index(CO_CTX ctx, const void* address) {
  for (const CO_MEM_REC* m = co_tcb(ctx)->task_mem; m != nullptr; m = m->next)
    if (m->address == address) return m->smcbi;
  return 0;
}

// The shared area the work area's index names; null when there is none.
uint8_t* area_at(CO_CTX ctx) {
  const uint32_t index = static_cast<const SW_TWS*>(ctx)->area_index;
  for (const CO_MEM_REC* m = co_tcb(ctx)->task_mem; m != nullptr; m = m->next)
    if (m->type == CO_SHRMEM && m->smcbi == index) return static_cast<uint8_t*>(m->address);
  return nullptr;
}

void keep_handles(SW_RBAPI_ACCESS& out, const rbapi_access& in) {
  out.free_sem = in.free_sem != nullptr ? in.free_sem->crocaIndex : 0;
  out.start_sem = in.start_sem != nullptr ? in.start_sem->crocaIndex : 0;
  out.ended_sem = in.ended_sem != nullptr ? in.ended_sem->crocaIndex : 0;
  std::memcpy(out.free_name, in.free_name, sizeof out.free_name);
  std::memcpy(out.start_name, in.start_name, sizeof out.start_name);
  std::memcpy(out.ended_name, in.ended_name, sizeof out.ended_name);
  out.async_connection = 0;
}

}  // namespace

uint16_t rbapi_start_api(CO_CTX ctx, SW_LOGON_INFO* logon) {
  SW_TWS& tws = *static_cast<SW_TWS*>(ctx);
  uint8_t block[RB_START_API_LEN];
  cc_rb_init(block, RB_START_API, RB_START_API_LEN, nullptr);
  put_text(block + RB_ON_SERVER, 64, logon->server);
  put_text(block + RB_ON_USER, 16, logon->user);
  put_text(block + RB_ON_USER_PWD, RB_ON_USER_PWD_LEN, logon->password);
  put_text(block + RB_ON_TARGET_PWD, 16, logon->target_password);
  co::bytes::store16le(block + RB_ON_CLIENT_KIND, 1);
  co::bytes::store32le(block + RB_ON_VERSION, RB_API_VERSION_MARKERS);
  co::bytes::store32le(block + RB_ON_LEVEL, RB_API_LEVEL_MARKERS);
  const uint16_t rc = cc_send_rb(ctx, block);
  if (rc != SW_RC_GUI_GONE) tws.lan_auth = block[RB_OFF_LAN_AUTH];
  if (rc != 0) {
    trace("rbapi_start_api", "RBAPI failed to start");
    std::memset(block, 0, sizeof block);
    return rc;
  }
  // The markers come back to the caller; the password fields of every
  // copy that outlives this call are cleared.
  std::memcpy(logon->password, block + RB_ON_USER_PWD, 16);
  logon->password[16] = '\0';
  std::memcpy(logon->target_password, block + RB_ON_TARGET_PWD, 16);
  logon->target_password[16] = '\0';
  std::memset(block + RB_ON_USER_PWD, 0, RB_ON_USER_PWD_LEN);
  std::memset(block + RB_ON_TARGET_PWD, 0, RB_ON_TARGET_PWD_LEN);
  std::memcpy(tws.start_answer, block, RB_START_API_LEN);
  std::memcpy(tws.session, block + RB_OFF_HANDLE, sizeof tws.session);
  tws.answer_230 = co::bytes::load16le(block + RB_ON_MAX_TARGETS);
  if (uint8_t* area = area_at(ctx); area != nullptr) {
    tws.rbapi_access.async_connection = area[kAreaAsyncFlag];
    std::memcpy(area + offsetof(gi_shared_area, start_data), block, RB_START_API_LEN);
  }
  if (co_trc_test(ctx, 0, SW_TRC_COMPONENT) != 0)
    co_trc2(ctx, 0, SW_TRC_COMPONENT, "rbapi_start_api", " AUTHORIZATION : %d",
            static_cast<int>(co::bytes::load32le(block + RB_ON_AUTH)));
  return 0;
}

SwServerConnection::SwServerConnection() : messageTable_(std::make_unique<MessageTable>()) {
  taskContext_ = co_init_task(kTaskName, SW_TWS_SIZE, 1);
  sw_task_context = taskContext_;
  // The rows sources of the list boxes trace and allocate through the
  // connection's task and read no further ahead over an asynchronous line.
  rows_set_context([]() -> CO_CTX { return sw_task_context; },
                   [] {
                     return sw_task_context != nullptr &&
                            static_cast<const SW_TWS*>(sw_task_context)->rbapi_access.async_connection != 0;
                   });
  trace("SwServerConnection::SwServerConnection()", "entry");
  if (taskContext_ == nullptr) return;
  SW_TWS& w = tws();
  gi_area_name(static_cast<uint32_t>(co_tcb(taskContext_)->proc_id), w.area_name);
  w.area_index = SW_NO_AREA;
  if (co_trc_test(taskContext_, 0, SW_TRC_COMPONENT) != 0)
    co_trc2(taskContext_, 0, SW_TRC_COMPONENT, "SwServerConnection", "Creating shared memory with name %s",
            w.area_name);
  area_ = static_cast<uint8_t*>(co_malloc(taskContext_, SW_AREA_SIZE, CO_SHRMEM, w.area_name));
  if (area_ == nullptr) {
    co_log2_notest(taskContext_, KVXGI023E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  } else {
    std::memset(area_, 0, SW_AREA_SIZE);
    auto& area = *reinterpret_cast<gi_shared_area*>(area_);
    gi_store(area.area_size, static_cast<uint16_t>(SW_AREA_SIZE));
    gi_store(area.n_processes, static_cast<uint16_t>(gi_load(area.n_processes) + 1));
    w.area_index = segment_index(taskContext_, area_);
    rbapi_access access{};
    gi_rb_cf_init(taskContext_, &access, w.area_name, KVXGI076E);
    keep_handles(w.rbapi_access, access);
  }
  baseConfig_ = static_cast<BN_CFG*>(co_croca(taskContext_, 1));
}

SwServerConnection::~SwServerConnection() {
  if (connected_ != 0) disconnect();
  password_.assign(password_.size(), '\0');
}

uint16_t SwServerConnection::sendOnce(void* block) {
  auto* bytes = static_cast<uint8_t*>(block);
  bytes[RB_OFF_XLAT_MARK] = 0;
  const uint16_t rc = cc_send_rb(taskContext_, block);
  if (rc != SW_RC_GUI_GONE) tws().lan_auth = bytes[RB_OFF_LAN_AUTH];
  tws().cleared_1648 = 0;
  return rc;
}

uint16_t SwServerConnection::logOn(const std::string& server, const std::string& user, const std::string& password) {
  SW_LOGON_INFO logon{};
  std::memcpy(logon.server, server.data(), std::min<size_t>(63, server.size()));
  std::memcpy(logon.user, user.data(), std::min<size_t>(16, user.size()));
  const uint16_t rc = rbapi_start_api(taskContext_, &logon);
  if (rc != 0) {
    trace("SwServerConnection::connect", "failed to start the api");
    return rc;
  }
  // The markers of the answer say which passwords to prove.
  const auto* user_marker = reinterpret_cast<const uint8_t*>(logon.password);
  const auto* target_marker = reinterpret_cast<const uint8_t*>(logon.target_password);
  const bool ask_user = marker_is(user_marker, RB_PWD_ASK);
  const bool ask_target = marker_is(target_marker, RB_PWD_ASK);
  if (!ask_user && !ask_target) return 0;
  uint8_t check[RB_CHECK_PWD_LEN] = {};
  char target_pwd[17] = {};
  if (ask_target) co_get_target(taskContext_, nullptr, target_pwd);
  if (ask_user) {
    put_text(check + RB_PW_USER_PWD, RB_PW_FIELD_LEN, password);
  } else {
    put_text(check + RB_PW_USER_PWD, RB_PW_FIELD_LEN, RB_NOPW_FLG);
  }
  std::memcpy(check + RB_PW_TARGET_PWD, ask_target ? target_pwd : RB_NOPW_FLG,
              std::strlen(ask_target ? target_pwd : RB_NOPW_FLG));
  std::memset(target_pwd, 0, sizeof target_pwd);
  const uint16_t pw = checkPassword(check, owner_, 0);
  std::memset(check, 0, sizeof check);
  if (pw != 0) stopSession();  // a session whose password failed is given up, not left open
  return pw;
}

uint16_t SwServerConnection::connect(const std::string& user, const std::string& password, const std::string& server,
                                     corbel::Window* owner) {
  trace("SwServerConnection::connect", "entry");
  owner_ = owner;
  user_ = user;
  password_ = password;
  server_ = server;
  if (server == kMyself) return SW_RC_MYSELF;
  if (area_ == nullptr || gi_load(reinterpret_cast<gi_shared_area*>(area_)->area_size) < SW_AREA_SIZE)
    return SW_RC_NO_AREA;
  if (baseConfig_ != nullptr && co_trc_test(taskContext_, 0, SW_TRC_COMPONENT) != 0) {
    co_trc2(taskContext_, 0, SW_TRC_COMPONENT, "SwServerConnection::connect", "name %s, file path %s",
            baseConfig_->name, baseConfig_->file_path);
    for (const CFG_SERVER& s : baseConfig_->server)
      co_trc2(taskContext_, 0, SW_TRC_COMPONENT, "SwServerConnection::connect", "server %.64s", s.name);
  }
  // A connected object gives its old session up before it opens a new one.
  if (connected_ != 0) disconnect();
  SW_TWS& w = tws();
  w.restarting = 0;
  std::memset(w.session, 0, sizeof w.session);
  w.lan_auth = 0;
  co_tcb(taskContext_)->log_rbh_handle = 0;
  co_tcb(taskContext_)->log_rbx_handle = 0;
  const uint16_t rc = logOn(server, user, password);
  if (rc != 0) return rc;
  connected_ = 1;
  // The answer as the shared area holds it (password fields cleared) is
  // the work area's copy; server and user lie in it at 116 and 180, the
  // password never does.
  std::memcpy(w.start_answer, area_ + offsetof(gi_shared_area, start_data), RB_START_API_LEN);
  std::memset(w.start_answer + RB_ON_SERVER, 0, 64 + 16);
  put_text(w.start_answer + RB_ON_SERVER, 63, server);
  put_text(w.start_answer + RB_ON_USER, 16, user);
  std::memcpy(w.session, w.start_answer + RB_OFF_HANDLE, sizeof w.session);
  w.answer_230 = co::bytes::load16le(w.start_answer + RB_ON_MAX_TARGETS);
  w.rbapi_access.async_connection = area_[kAreaAsyncFlag];
  if (co_trc_test(taskContext_, 0, SW_TRC_COMPONENT) != 0)
    co_trc2(taskContext_, 0, SW_TRC_COMPONENT, "SwServerConnection::connect", "Copy over start API data, handle %lx,%lx",
            static_cast<unsigned long>(co::bytes::load32le(w.session)),
            static_cast<unsigned long>(co::bytes::load32le(w.session + 4)));
  return 0;
}

uint16_t SwServerConnection::checkPassword(const uint8_t* check, corbel::Window* owner, int flag) {
  uint8_t block[RB_CHECK_PWD_LEN];
  cc_rb_init(block, RB_CHECK_PWD, RB_CHECK_PWD_LEN, tws().session);
  std::memcpy(block + RB_PW_USER_PWD, check + RB_PW_USER_PWD, 2 * RB_PW_FIELD_LEN);
  const uint16_t rc = submitRequest(block, owner, flag);
  // A session whose password had to be proved has its rights only from
  // this answer: the start answer's word was empty.
  if (rc == 0) {
    const uint32_t rights = co::bytes::load32le(block + RB_PW_AUTH);
    for (uint8_t* answer : {tws().start_answer, area_ == nullptr ? nullptr : area_ + offsetof(gi_shared_area, start_data)})
      if (answer != nullptr) co::bytes::store32le(answer + RB_ON_AUTH, co::bytes::load32le(answer + RB_ON_AUTH) | rights);
  }
  std::memset(block, 0, sizeof block);
  return rc;
}

std::string SwServerConnection::getServersList() const {
  std::string list;
  if (baseConfig_ == nullptr) return list;
  for (const CFG_SERVER& s : baseConfig_->server) {
    const std::string name(s.name, strnlen(s.name, sizeof s.name));
    // The local server of a disconnected mobile client is never offered;
    // a name that merely contains the word is.
    if (name.empty() || name == kMyself) continue;
    if (!list.empty()) list += ' ';
    list += name;
  }
  return list;
}

uint16_t SwServerConnection::stopSession() {
  uint8_t block[RB_COMMON_LEN];
  cc_rb_init(block, RB_STOP_API, RB_COMMON_LEN, tws().session);
  const uint16_t rc = cc_send_rb(taskContext_, block);
  std::memset(tws().session, 0, sizeof tws().session);
  return rc;
}

uint16_t SwServerConnection::disconnect() {
  trace("SwServerConnection::disconnect", "entry");
  const uint16_t rc = stopSession();
  connected_ = 0;
  return rc;
}

bool sw_transport_failure(uint16_t rc) { return rc == RB_XPORT_FAIL || rc == RB_RC_NO_SESSION || rc == RB_RC_HANDLE; }

uint16_t sw_corrupt_answer(CO_CTX ctx, const char* what, const char* why) {
  co_log2(ctx, KVXGI031E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", what, why);
  return RB_RC_INTERNAL;
}

uint16_t SwServerConnection::submitRequest(void* block, corbel::Window*, int) {
  const auto hold = holdRequests();
  auto* bytes = static_cast<uint8_t*>(block);
  // A list answer whose count claims more than the block it was sent in
  // holds is refused here, before any window indexes it (rb_answer.h).
  const std::span<const uint8_t> sent(bytes, co::bytes::load16le(bytes + RB_OFF_LENGTH));
  const uint16_t asked = rb_asked_entry_len(sent);
  bool repeated = false;
  for (;;) {
    const uint16_t rc = sendOnce(block);
    // The block keeps the length its sender gave it: the caller sends it
    // again for the next page and reads its answer by that length, and an
    // answer that claims more would carry both past the block.
    co::bytes::store16le(bytes + RB_OFF_LENGTH, static_cast<uint16_t>(sent.size()));
    if (tws().restarting != 0 || !sw_transport_failure(rc)) {
      const char* why = nullptr;
      if (rb_answer_counts_fit(sent, asked, &why)) return rc;
      const uint16_t code = co::bytes::load16le(bytes + RB_OFF_CODE);
      const char name[3] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF), '\0'};
      return sw_corrupt_answer(taskContext_, name, why);
    }
    if (co_trc_test(taskContext_, 0, SW_TRC_COMPONENT) != 0)
      co_trc2(taskContext_, 0, SW_TRC_COMPONENT, "submitRequest", "handling rb transport error (%hd'th repeat)",
              static_cast<short>(repeated ? 1 : 0));
    if (repeated) return rc;
    repeated = true;
    trace("submitRequest", "trying to restart the api");
    const uint16_t restart = restartRBAPI();
    if (restart != 0) {
      trace("submitRequest", "failed to restart the api - put up failed message again");
      return restart;
    }
    trace("submitRequest", "restarted api successfully");
    if (co::bytes::load32le(bytes + RB_OFF_ANCHOR) != 0) {
      trace("submitRequest", "api Xport failure when chained command - fail command");
      return RB_XPORT_FAIL;
    }
    trace("submitRequest", "not a list command, so issue command again");
    std::memcpy(bytes + RB_OFF_HANDLE, tws().session, sizeof tws().session);
  }
}

uint16_t SwServerConnection::restartRBAPI() {
  SW_TWS& w = tws();
  const std::string server(reinterpret_cast<const char*>(w.start_answer + RB_ON_SERVER),
                           strnlen(reinterpret_cast<const char*>(w.start_answer + RB_ON_SERVER), 64));
  const std::string user(reinterpret_cast<const char*>(w.start_answer + RB_ON_USER),
                         strnlen(reinterpret_cast<const char*>(w.start_answer + RB_ON_USER), 16));
  w.restarting = 1;
  // The session that broke is ended first, in case only its road did.
  stopSession();
  const uint16_t rc = logOn(server, user, password_);
  if (rc == 0 && area_ != nullptr) {
    // Keep the session's names where the work area holds them.
    put_text(w.start_answer + RB_ON_SERVER, 63, server);
    put_text(w.start_answer + RB_ON_USER, 16, user);
  }
  w.restarting = 0;
  return rc;
}

uint8_t SwServerConnection::userType() const { return baseConfig_ != nullptr ? baseConfig_->configuration : 0; }

SwServerConnection::Handle SwServerConnection::connectionHandle() const {
  Handle h{};
  std::memcpy(h.bytes, tws().session, sizeof h.bytes);
  return h;
}

std::string SwServerConnection::getServerName() const {
  const auto* name = reinterpret_cast<const char*>(tws().start_answer + RB_ON_SERVER);
  return std::string(name, strnlen(name, 64));
}
