// The pieces the user, profile and access-key commands share (see
// qlon_users.h).
#include "cli/qlon_users.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

#include "cli/qlon_conv.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/mbs.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/uc_akey.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kRcBadChars = 339, kRcAllNone = 390, kUsersRcTwice = 487, kRcNotDefined = 486, kRcNotLocal = 488,
                   kUsersRcDisconnected = 578;
constexpr uint8_t kLocalClass = 0x20, kClientClass = 0x02, kUsersDisconnectedMode = 0x20;

}  // namespace

ClimUser::~ClimUser() { clim_wipe(u.password, sizeof u.password); }

uint8_t* clim_prepare_add(CO_CTX ctx, Rblk kind, uint16_t action, uint16_t rec_type, uint16_t len) {
  uint8_t* ae = clim_block(ctx, kind);
  if (ae == nullptr) return nullptr;
  clim_fill_header(ctx, ae, RB_ADD_ENTRY, clim_block_len(kind));
  bytes::store16le(ae + kAeAction, action);
  bytes::store16le(ae + kAeTotal, len);
  bytes::store16le(ae + kAeType, rec_type);
  bytes::store16le(ae + kAePiece, len);
  bytes::store16le(ae + kAeKeyKind, 1);
  return ae;
}

uint16_t clim_user_prepare(CO_CTX ctx, uint16_t action) {
  return clim_prepare_add(ctx, Rblk::ae_udef, action, kRecUser, kUserLen) == nullptr ? kRcNoMemory : 0;
}

uint16_t clim_user_send(CO_CTX ctx, const USER_DEFINITION& record) {
  uint8_t* ae = clim_block(ctx, Rblk::ae_udef);
  if (ae == nullptr) return kRcNoMemory;
  std::memcpy(ae + kAeData, &record, kUserLen);
  // The block goes with its session of now: a prepare may have come first.
  const RBAPI_HANDLE& h = tws_of(ctx)->rbapi_handle;
  bytes::store32le(ae + RB_OFF_HANDLE, h.rbh);
  bytes::store32le(ae + RB_OFF_CONN_HANDLE, h.rbx);
  issue_rbapi(ctx, ae);
  return static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
}

uint16_t clim_user_query(CO_CTX ctx, const char* name, USER_DEFINITION* record) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_udef, kRecUser, kUserLen, name, kUserNameLen);
  if (rc == 0)
    std::memcpy(record, tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_udef)] + RB_QE_DATA, kUserLen);
  return rc;
}

bool clim_confirmed_delete(CO_CTX ctx, CommandFrame& cmd, uint16_t question, uint16_t rec_type, const char* name,
                           uint16_t* rc) {
  uint16_t answer = 0;
  get_del_confirm(ctx, question, name, cmd.option("F"), &answer);
  if (answer != 1) return false;
  uint8_t* de = clim_block(ctx, Rblk::de);
  if (de == nullptr) {
    *rc = kRcNoMemory;
    return true;
  }
  clim_fill_header(ctx, de, RB_DELETE_ENTRY, clim_block_len(Rblk::de));
  co::bytes::store16le(de + 32, rec_type);
  co::bytes::store16le(de + 34, 1);
  co::bytes::field_put(reinterpret_cast<char*>(de) + 36, kUserNameLen, name);
  issue_rbapi(ctx, de);
  *rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  return true;
}

uint16_t clim_profile_query(CO_CTX ctx, const char* name, const AUTH_PROFILE** profile) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_aprf, kRecProfile, kProfileLen, name, kUserNameLen);
  if (rc == 0)
    *profile = reinterpret_cast<const AUTH_PROFILE*>(tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_aprf)] +
                                                     RB_QE_DATA);
  return rc;
}

UserBlocksWipe::~UserBlocksWipe() {
  const TWS* tws = tws_of(ctx_);
  if (tws->rblks == nullptr) return;
  if (uint8_t* ae = tws->rblks->kind[static_cast<int>(Rblk::ae_udef)]; ae != nullptr)
    clim_wipe(ae + kAeData + offsetof(USER_DEFINITION, password), sizeof(USER_DEFINITION::password));
  if (uint8_t* qe = tws->rblks->kind[static_cast<int>(Rblk::qe_udef)]; qe != nullptr)
    clim_wipe(qe + RB_QE_DATA + offsetof(USER_DEFINITION, password), sizeof(USER_DEFINITION::password));
}

bool clim_name_chars_ok(CO_CTX ctx, const char* name) {
  for (const char* p = name; *p != '\0';) {
    const auto first = static_cast<unsigned char>(*p);
    if (!std::isalpha(first) && !std::isdigit(first) && !std::isupper(first) && !std::islower(first)) return false;
    const int n = co_mblen(ctx, p);
    p += n > 0 ? n : 1;
  }
  return true;
}

uint16_t check_usrname(CO_CTX ctx, const char* name) {
  return clim_name_chars_ok(ctx, name) ? 0 : CLIM_ERROR(ctx, kRcBadChars, "%s", name);
}

std::vector<char*> clim_option_values(CommandFrame& cmd, const char* tag) {
  std::vector<char*> values;
  for (char* v = cmd.option(tag); v != nullptr; v = cmd.option(tag)) values.push_back(v);
  return values;
}

uint16_t clim_read_keys(CO_CTX ctx, std::vector<char*>& values, uint16_t which, uint32_t* mask) {
  if (values.empty()) return 0;
  for (char* v : values) co_upper_string(ctx, v);
  for (char* v : values)
    if ((std::strcmp(v, "ALL") == 0 || std::strcmp(v, "NONE") == 0) && values.size() > 1)
      return CLIM_ERROR(ctx, kRcAllNone);
  auto table = std::make_unique<ak_table>();
  const uint16_t rc =
      uc_get_ak_table(ctx, table.get(), which, reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle));
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  if (std::strcmp(values[0], "ALL") == 0) {
    *mask = 0xFFFFFFFFu;
    return 0;
  }
  if (std::strcmp(values[0], "NONE") == 0) {
    *mask = 0;
    return 0;
  }
  for (char* v : values) {
    uint32_t one = 0;
    if (uint16_t conv = conv2int_ak(ctx, v, table.get(), &one); conv != 0) return conv;
    *mask |= one;
  }
  return 0;
}

uint16_t clim_check_login_target(CO_CTX ctx, const char* name, const std::vector<char*>& before) {
  for (const char* earlier : before)
    if (std::strcmp(earlier, name) == 0) return CLIM_ERROR(ctx, kUsersRcTwice, "%s", name);
  uint16_t ok = 0;
  uint16_t rc = ver_tgt_mode_type(ctx, name, kLocalClass, 0xFF, &ok);
  // Not defined, or not readable (that failure reported first).
  if (rc == kRcNoMemory) return rc;
  if (rc != 0) return CLIM_ERROR(ctx, kRcNotDefined, "%s", name);
  if (ok == 0) return CLIM_ERROR(ctx, kRcNotLocal, "%s", name);
  rc = ver_tgt_mode_type(ctx, name, kClientClass, kUsersDisconnectedMode, &ok);
  if (rc != 0) return rc;
  return ok != 0 ? CLIM_ERROR(ctx, kUsersRcDisconnected, "%s", name) : 0;
}
