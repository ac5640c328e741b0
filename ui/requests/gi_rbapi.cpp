// The request hand-off and the session (gi_rbapi.h) over the area's
// one-block hand-off (gi_area.h).
#include "ui/requests/gi_rbapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/co/msg/gui.h"
#include "mora/rb/rb_answer.h"
#include "mora/rb/rb_api.h"
#include "ui/framework/gi_area.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"

using mrxcv::MoraErrorBox;

using co::bytes::load16le;
using co::bytes::load32le;

int app_abort_api = 0;

namespace {

constexpr uint16_t kRetry = 5;
// The request-block API this client speaks: from version 3 on, the server
// asks for the password ('PW') after the start instead of inside it.
constexpr uint32_t kApiVersion = 3, kApiLevel = 2;

[[noreturn]] void end_process() { std::exit(EXIT_FAILURE); }
gi_end_gui_fn g_end_gui = nullptr;

[[noreturn]] void end_gui() {
  app_abort_api = 1;
  if (g_end_gui != nullptr) g_end_gui();
  end_process();
}

uint8_t* bytes_of(void* block) { return static_cast<uint8_t*>(block); }

void put_session_handle(void* block) {
  std::memcpy(bytes_of(block) + RB_OFF_HANDLE, tws->session_handle, sizeof tws->session_handle);
}

// An answer whose count claims more entries or lines than the block it was
// sent in holds is refused before any window indexes it, as the wrappers
// refuse a corrupt answer (KVXGI031E, RB_RC_INTERNAL): the caller shows
// its "cannot read" text; nothing of the answer is used.
uint16_t counts_checked(const void* block, uint16_t sent_len, uint16_t asked_entry_len, uint16_t result) {
  const char* why = nullptr;
  const std::span<const uint8_t> sent(static_cast<const uint8_t*>(block), sent_len);
  if (gi_transport_code(result) || rb_answer_counts_fit(sent, asked_entry_len, &why)) return result;
  const uint16_t code = load16le(sent.data() + RB_OFF_CODE);
  const char name[3] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF), '\0'};
  return static_cast<uint16_t>(gi_rb::corrupt(name, why));
}

bool continues_a_list(void* block) { return load32le(bytes_of(block) + RB_OFF_ANCHOR) != 0; }

void copy_text(char* to, size_t width, const uint8_t* from) {
  std::memset(to, 0, width);
  std::memcpy(to, from, width - 1);
}

// The logon of the session in use: its server, user and password; the
// executor proves a password that the area keeps blank.
logon_info session_logon() {
  logon_info logon{};
  copy_text(logon.server, sizeof logon.server, tws->start_api_data + RB_ON_SERVER);
  copy_text(logon.user, sizeof logon.user, tws->start_api_data + RB_ON_USER);
  copy_text(logon.password, sizeof logon.password, tws->start_api_data + RB_ON_USER_PWD);
  return logon;
}

// Another process has started the session again: take it from the area.
void take_restarted_session(CO_CTX ctx) {
  gi_shared_area* area = tws->shared_area;
  std::memcpy(tws->start_api_data, area->start_data, GI_START_DATA_LEN);
  std::memcpy(tws->session_handle, tws->start_api_data + RB_OFF_HANDLE, sizeof tws->session_handle);
  co_trc2(ctx, 4, 0, "rbapi", "Copy over start API data, handle %lx,%lx",
          static_cast<unsigned long>(load32le(tws->session_handle)),
          static_cast<unsigned long>(load32le(tws->session_handle + 4)));
  tws->max_targets = load16le(tws->start_api_data + RB_ON_MAX_TARGETS);
  tws->rbapi_access.session_selector = area->session_selector;
}

bool session_lost() { return gi_load(tws->shared_area->session_lost) == 1; }

// The protocol of the server `name` in the base configuration: the first
// entry of that name, else the last entry's.
uint16_t server_protocol(CO_CTX ctx, const char* name) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  for (const CFG_SERVER& server : cfg->server)
    if (std::strncmp(server.name, name, sizeof server.name) == 0) return server.protocol;
  return cfg->server[kCfgServers - 1].protocol;
}

// Over an asynchronous line every window starts its lists empty.
void note_line(CO_CTX ctx, const char* server) {
  const uint16_t protocol = server_protocol(ctx, server);
  co_trc2(ctx, 3, 0, "rbapi_start_api", "Protocol type %d", protocol);
  gi_store(tws->shared_area->async_line, uint32_t{protocol == CO_PROT_ASY ? 1u : 0u});
}

}  // namespace

void gi_set_end_gui(gi_end_gui_fn end_gui) { g_end_gui = end_gui; }

uint16_t rb_to_skinny(void* block, Window* window, unsigned int title) {
  CO_CTX ctx = tws;
  if (app_abort_api != 0) {
    // Nothing was handed off: a transport code, so that no caller reads the
    // block as it was left as the server's answer.
    co_trc2(ctx, 4, 0, "rb_to_skinny", "abort out of API call - quitting app quickly");
    return RB_XPORT_FAIL;
  }
  gi_shared_area* area = tws->shared_area;
  uint16_t result = 0;
  int free_waits = 0;
  gi_handoff(ctx, &tws->rbapi_access, area, block, tws->window_code, &result, &free_waits);
  const bool quitting = gi_load(area->quit_all) == 1;
  if (quitting || free_waits >= GI_FR_SEM_RETRY) {
    co_trc2(ctx, 5, 0, "rb_to_skinny", "No skinny app - kill the application");
    if (window != nullptr) MoraErrorBox(window, title, 3702);
    if (quitting)
      co_log2_save(ctx, 37917, "%s", tws->window_code);
    else
      co_log2_save(ctx, 37918, "%s|%hd", tws->window_code, static_cast<short>(GI_FR_SEM_RETRY));
    end_gui();
  }
  return result;
}

namespace {
uint16_t hand_off(CO_CTX, void* block) { return gui_rbapi(block, nullptr, 0); }
}  // namespace

GiHandOffRoad::GiHandOffRoad(CO_CTX ctx) : ctx_(ctx), replaced_(cc_set_rb_hook(ctx, &hand_off)) {}
GiHandOffRoad::~GiHandOffRoad() { cc_set_rb_hook(ctx_, replaced_); }

uint16_t gui_rbapi(void* block, Window* window, unsigned int title) {
  CO_CTX ctx = tws;
  const uint16_t sent_len = load16le(bytes_of(block) + RB_OFF_LENGTH);
  const uint16_t asked = rb_asked_entry_len({bytes_of(block), sent_len});
  for (int repeat = 0;;) {
    const uint16_t result = counts_checked(block, sent_len, asked, rb_to_skinny(block, window, title));
    if (load16le(bytes_of(block) + RB_OFF_RC) != GI_RC_EXECUTOR_GONE)
      tws->lan_authorization = bytes_of(block)[RB_OFF_LAN_AUTH];
    // The signed-on user's rights come with the proof of the password (the
    // start's answer held only the server's bits, or from a server that
    // gives them there the rights as well).
    if (result == 0 && load16le(bytes_of(block) + RB_OFF_CODE) == RB_CHECK_PWD)
      gi_set_rights(gi_rights() | load32le(bytes_of(block) + RB_PW_AUTH));
    tws->idle_count = 0;
    // An ending GUI restarts nothing: its transport code goes to the caller.
    if (!gi_transport_code(result) || app_abort_api != 0) return result;
    // Until the session is back (or the user gives up).
    for (;;) {
      co_trc2(ctx, 4, 0, "gui_rbapi", "handling rb transport error (%hd'th repeat)", static_cast<short>(repeat));
      tws->question_up = 1;
      uint8_t reply = kRetry;
      if (repeat != 0)
        reply = MoraQuestionBox(window, title, result == GI_RC_SERVER_BUSY ? IDS_SERVER_BUSY : IDS_LOST_CONTACT).Reply();
      tws->question_up = 0;
      ++repeat;
      if (reply != kRetry) {
        co_trc2(ctx, 4, 0, "gui_rbapi", "kill the application");
        end_gui();
      }
      co_trc2(ctx, 4, 0, "gui_rbapi", "trying to restart the api");
      if (!session_lost()) {
        co_trc2(ctx, 4, 0, "gui_rbapi", "API already restarted successfully by other window");
        take_restarted_session(ctx);
        --repeat;
        break;
      }
      logon_info logon = session_logon();
      if (rbapi_start_api(&logon) == 0) {
        co_trc2(ctx, 4, 0, "gui_rbapi", "restarted api successfully");
        break;
      }
      co_trc2(ctx, 4, 0, "gui_rbapi", "failed to restart the api - put up failed message again");
    }
    if (continues_a_list(block)) {
      co_trc2(ctx, 4, 0, "gui_rbapi", "api Xport failure when chained command - fail command");
      return RB_XPORT_FAIL;
    }
    co_trc2(ctx, 4, 0, "gui_rbapi", "not a list command, so issue command again");
    put_session_handle(block);
  }
}

uint16_t gi_rbapi_callback(CO_CTX ctx, void* block) {
  bool restart_allowed = true;
  if (load16le(bytes_of(block) + RB_OFF_CODE) == rb_code('L', 'M')) put_session_handle(block);
  const uint16_t sent_len = load16le(bytes_of(block) + RB_OFF_LENGTH);
  const uint16_t asked = rb_asked_entry_len({bytes_of(block), sent_len});
  for (;;) {
    const uint16_t result = counts_checked(block, sent_len, asked, rb_to_skinny(block, nullptr, 0));
    if (!gi_transport_code(result) || app_abort_api != 0) return result;
    co_trc2(ctx, 4, 0, "gi_rbapi_callback", "handling rb transport error");
    if (!restart_allowed) break;
    co_trc2(ctx, 4, 0, "gi_rbapi_callback", "trying to restart the api");
    restart_allowed = false;
    if (session_lost()) {
      logon_info logon = session_logon();
      if (const uint16_t rc = rbapi_start_api(&logon); rc != 0) {
        co_trc2(ctx, 4, 0, "gi_rbapi_callback", "failed to restart the api - drop out with error");
        return rc;
      }
    } else {
      take_restarted_session(ctx);
      restart_allowed = true;
    }
    if (continues_a_list(block)) break;
    co_trc2(ctx, 4, 0, "gi_rbapi_callback", "not a list command, so issue command again");
    put_session_handle(block);
  }
  co_trc2(ctx, 4, 0, "gi_rbapi_callback", "api Xport failure when chained command - fail command");
  return RB_XPORT_FAIL;
}

uint16_t rbapi_start_api(logon_info* logon) {
  CO_CTX ctx = tws;
  co_trc2(ctx, 3, 0, "rbapi_start_api", "Before preparing request block");
  uint8_t block[RB_START_API_LEN] = {};
  co::bytes::store16le(block + RB_OFF_CODE, RB_START_API);
  co::bytes::store16le(block + RB_OFF_LENGTH, RB_START_API_LEN);
  co::bytes::store16le(block + RB_ON_CLIENT_KIND, RB_CLIENT_UI);
  co::bytes::store32le(block + RB_ON_VERSION, kApiVersion);
  co::bytes::store32le(block + RB_ON_LEVEL, kApiLevel);
  // The server's name terminated in its 64 bytes; the user and the two
  // passwords at most 16 characters each, NUL-filled, a full one without
  // a terminator.
  namespace bytes = co::bytes;
  auto* text = reinterpret_cast<char*>(block);
  bytes::field_put(text + RB_ON_SERVER, 64, bytes::field_get(logon->server));
  bytes::field_put_padded(text + RB_ON_USER, 16, bytes::field_get(logon->user), '\0');
  bytes::field_put_padded(text + RB_ON_USER_PWD, 16, bytes::field_get(logon->password), '\0');
  bytes::field_put_padded(text + RB_ON_TARGET_PWD, 16, bytes::field_get(logon->target_password), '\0');
  co_trc2(ctx, 3, 0, "rbapi_start_api", "before calling rb_to_skinny   ");
  const uint16_t rc = rb_to_skinny(block, nullptr, 0);
  co_trc2(ctx, 3, 0, "rbapi_start_api", "after called   rb_to_skinny   ");
  if (load16le(block + RB_OFF_RC) != GI_RC_EXECUTOR_GONE) tws->lan_authorization = block[RB_OFF_LAN_AUTH];
  if (rc != 0) {
    co_trc2(ctx, 3, 0, "rbapi_start_api", "RBAPI failed to start");
    return rc;
  }
  copy_text(logon->password, sizeof logon->password, block + RB_ON_USER_PWD);
  copy_text(logon->target_password, sizeof logon->target_password, block + RB_ON_TARGET_PWD);
  std::memcpy(tws->start_api_data, block, RB_START_API_LEN);
  std::memcpy(tws->session_handle, block + RB_OFF_HANDLE, sizeof tws->session_handle);
  tws->max_targets = load16le(block + RB_ON_MAX_TARGETS);
  tws->rbapi_access.session_selector = tws->shared_area->session_selector;
  co_trc2(ctx, 3, 0, "rbapi_start_api", " AUTHORIZATION : %d", static_cast<int>(load32le(block + RB_ON_AUTH)));
  note_line(ctx, logon->server);
  return 0;
}

void rbapi_stop_api() {
  uint8_t block[RB_COMMON_LEN] = {};
  co::bytes::store16le(block + RB_OFF_CODE, RB_STOP_API);
  co::bytes::store16le(block + RB_OFF_LENGTH, RB_COMMON_LEN);
  put_session_handle(block);
  rb_to_skinny(block, nullptr, 0);
  if (load16le(block + RB_OFF_RC) != GI_RC_EXECUTOR_GONE) tws->lan_authorization = block[RB_OFF_LAN_AUTH];
  std::memset(tws->session_handle, 0, sizeof tws->session_handle);
}

void gi_take_session() {
  const gi_shared_area* area = tws->shared_area;
  std::memcpy(tws->start_api_data, area->start_data, GI_START_DATA_LEN);
  std::memcpy(tws->session_handle, tws->start_api_data + RB_OFF_HANDLE, sizeof tws->session_handle);
  tws->max_targets = co::bytes::load16le(tws->start_api_data + RB_ON_MAX_TARGETS);
  tws->rbapi_access.session_selector = area->session_selector;
}

bool gi_join_run(const char* area_name) {
  std::snprintf(tws->area_name, sizeof tws->area_name, "%s", area_name);
  tws->shared_area = static_cast<gi_shared_area*>(co_shmfind(tws, tws->area_name));
  if (tws->shared_area == nullptr || gi_rb_cf_init(tws, &tws->rbapi_access, tws->area_name) != 0) return false;
  gi_take_session();
  return true;
}
