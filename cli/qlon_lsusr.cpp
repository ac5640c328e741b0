// DELUSR and LSUSR: deleting and listing users.
//
//   DELUSR user [-F]
//   LSUSR [user filter] [-AP profile] [-T target] [-L]
//
// LSUSR reads an 'LS' list of user records (record type 22, 1236 bytes, at
// most 20 an answer) selected by
//   28 user-name filter[16]  44 profile filter[16] ("*": any)
//   60 login-target filter[64] ("*": any)
// and shows two lines a user, the long form's lines after them. The list
// block holds the users' stored passwords: it is wiped before it is freed.
#include <cstring>
#include <memory>
#include <string>

#include "cli/qlon_disp.h"
#include "cli/qlon_list.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_resolve.h"
#include "cli/qlon_users.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_akey.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kLsusrRcNoUser = 334, kRcRefused = 522, kLsusrRcNoTarget = 259, kRcRemote = 488,
                   kLsusrRcDisconnected = 578, kRcBadProfile = 340, kRcNoProfile = 387, kRcWildTarget = 284,
                   kLsusrRcNoMatch = 388, kRcNoMatchFiltered = 489;
constexpr uint16_t kRbDeleteRefused = 0x3168;
constexpr uint16_t kLsusrConfirmDelete = 43783;
constexpr uint16_t kMsgUser = 43784, kMsgProfile = 43785, kMsgTak = 43786, kMsgDak = 43787, kMsgAllTargets = 43788,
                   kMsgExcluded = 43789, kMsgAllowed = 43790, kLsusrMsgDescription = 43801;
constexpr uint16_t kListChunk = 20, kLsusrListLen = 29696, kLsusrTargetHead = 192;
constexpr size_t kUserFilter = 28, kProfileFilter = 44, kTargetFilter = 60;
constexpr uint8_t kRemoteClass = 0x80, kDisconnectedMode = 0x20;

const parm_table kDelParms[] = {{UC_PARM_MANDATORY, 8, 337, 0}, {UC_PARM_END, 0, 0, 0}};
const parm_table kListParms[] = {{UC_PARM_OPTIONAL, 8, 337, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kLsusrDelOptions[] = {{"F", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};
const option_table kLsusrListOptions[] = {
    {"AP", 8, 336, 0, 0}, {"T", 63, 51, 0, 0}, {"L", 0, 0, 0, 0},
    {"U", 8, 53, 0, 0},   {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0},
};

uint16_t delete_user(CO_CTX ctx, CommandFrame& cmd) {
  const char* name = cmd.parm(0);
  if (uint16_t rc = check_usrname(ctx, name); rc != 0) return rc;
  ClimUser stored;
  uint16_t rc = clim_user_query(ctx, name, &stored.u);
  if (rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kLsusrRcNoUser, "%s", name);
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  if (!clim_confirmed_delete(ctx, cmd, kLsusrConfirmDelete, kRecUser, name, &rc)) return 0;
  if (rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kLsusrRcNoUser, "%s", name);
  if (rc == kRbDeleteRefused) return CLIM_ERROR(ctx, kRcRefused, "%s", name);
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

// ---- LSUSR ---------------------------------------------------------------------------------

// The list block, wiped before it is freed.
class ListBlock {
 public:
  explicit ListBlock(CO_CTX ctx) : memory_(ctx, kLsusrListLen, "lsusr") {}
  ~ListBlock() {
    if (data() != nullptr) clim_wipe(data(), kLsusrListLen);
  }
  uint8_t* data() const { return memory_.get<uint8_t>(); }

 private:
  co::TaskMemory memory_;
};

struct KeyTables {
  ak_table tak{}, dak{};
};

std::string word(char* text) { return text == nullptr ? std::string() : std::string(text); }

void show_keys(CO_CTX ctx, uint16_t msg, uint32_t mask, const ak_table& table) {
  if (mask == 0) {
    char* none = nullptr;
    conv2ext_none(ctx, &none, 0);
    clim_show(ctx, msg, {word(none)});
    return;
  }
  uint16_t positions[AK_ENTRIES] = {};
  uc_conv_ak(ctx, mask, &table, positions);
  for (uint16_t p : positions) {
    if (p == AK_LIST_END || p >= AK_ENTRIES) break;
    clim_show(ctx, msg, {bytes::field_get(table.entry[p].short_name)});
  }
}

uint16_t show_user(CO_CTX ctx, const USER_DEFINITION& u, const KeyTables* tables) {
  const std::string name(bytes::field_get(u.name));
  if (u.num_trgs > kLoginSlots) return clim_corrupt_record(ctx, "user", name.c_str(), "more than 16 login targets");
  clim_show(ctx, kMsgUser, {name});
  clim_show(ctx, kMsgProfile, {bytes::field_get(u.profile)});
  if (tables == nullptr) return 0;
  clim_show(ctx, kLsusrMsgDescription, {bytes::field_get(u.descr)});
  show_keys(ctx, kMsgTak, u.tak, tables->tak);
  show_keys(ctx, kMsgDak, u.dak, tables->dak);
  char* yes_no = nullptr;
  conv2ext_yesno(ctx, u.all_trg == 1 ? 0 : 1, &yes_no, 0);
  clim_show(ctx, kMsgAllTargets, {word(yes_no)});
  const uint16_t per_target = u.all_trg == 0 ? kMsgAllowed : (u.excl_trg == 1 ? kMsgExcluded : 0);
  if (per_target == 0) return 0;
  for (uint16_t i = 0; i < u.num_trgs; ++i) clim_show(ctx, per_target, {bytes::field_get(u.trgs[i])});
  return 0;
}

uint16_t fetch_tables(CO_CTX ctx, KeyTables& tables) {
  const auto* session = reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle);
  if (uint16_t rc = uc_get_ak_table(ctx, &tables.tak, AK_TABLE_TAK, session); rc != 0)
    return handle_rbapi_rc(ctx, rc, nullptr);
  if (uint16_t rc = uc_get_ak_table(ctx, &tables.dak, AK_TABLE_DAK, session); rc != 0)
    return handle_rbapi_rc(ctx, rc, nullptr);
  return 0;
}

uint16_t lsusr_check_target(CO_CTX ctx, const char* target) {
  if (std::strpbrk(target, "*?\\") != nullptr) return CLIM_ERROR(ctx, kRcWildTarget);
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kLsusrTargetHead, target);
  if (rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kLsusrRcNoTarget, "%s", target);
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  const uint8_t* head = tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_tc)] + RB_QE_DATA;
  if (head[kRecType] & kRemoteClass) return CLIM_ERROR(ctx, kRcRemote, "%s", target);
  if (head[kRecMode] & kDisconnectedMode) return CLIM_ERROR(ctx, kLsusrRcDisconnected, "%s", target);
  return 0;
}

uint16_t check_profile(CO_CTX ctx, const char* profile) {
  if (std::strpbrk(profile, "*?") != nullptr) return CLIM_ERROR(ctx, kRcBadProfile, "%s", profile);
  const AUTH_PROFILE* stored = nullptr;
  const uint16_t rc = clim_profile_query(ctx, profile, &stored);
  if (rc == kRcNoMemory || rc == 0) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kRcNoProfile, "%s", profile);
  return handle_rbapi_rc(ctx, rc, nullptr);
}

uint16_t list_users(CO_CTX ctx, CommandFrame& cmd) {
  ListBlock block(ctx);
  if (block.data() == nullptr) return CLIM_ERROR(ctx, kRcNoMemory);
  const bool long_form = cmd.option("L") != nullptr;
  auto tables = long_form ? std::make_unique<KeyTables>() : nullptr;
  if (tables)
    if (uint16_t rc = fetch_tables(ctx, *tables); rc != 0) return rc;
  const char* target = cmd.option("T");
  if (target != nullptr)
    if (uint16_t rc = lsusr_check_target(ctx, target); rc != 0) return rc;
  const char* given = cmd.parm(0);
  const std::string filter = given != nullptr && given[0] != '\0' ? std::string(given)
                                                                  : std::string(bytes::field_get(tcb_user_id(ctx), kIdLen));
  const char* profile = cmd.option("AP");
  if (profile != nullptr)
    if (uint16_t rc = check_profile(ctx, profile); rc != 0) return rc;
  uint8_t* b = block.data();
  clim_fill_header(ctx, b, RB_LIST_ENTRIES, kLsusrListLen);
  bytes::field_put(reinterpret_cast<char*>(b) + kUserFilter, kUserNameLen, filter);
  bytes::field_put(reinterpret_cast<char*>(b) + kProfileFilter, kUserNameLen, profile != nullptr ? profile : "*");
  bytes::field_put(reinterpret_cast<char*>(b) + kTargetFilter, kLoginSlotLen, target != nullptr ? target : "*");
  bool listed = false;
  uint16_t shown = 0;
  const uint16_t rc = clim_list_walk(ctx, b, kRecUser, kListChunk, kUserLen, [&](const uint8_t* entry) {
    USER_DEFINITION u;
    std::memcpy(&u, entry, sizeof u);
    clim_wipe(u.password, sizeof u.password);
    listed = true;
    shown = show_user(ctx, u, tables.get());
    return shown == 0 ? uint16_t{0} : UC_ERR_STOP;
  });
  if (rc != 0) return rc;
  if (shown != 0) return shown;
  if (listed) return 0;
  return CLIM_ERROR(ctx, profile == nullptr && target == nullptr ? kLsusrRcNoMatch : kRcNoMatchFiltered, "%s",
                    filter.c_str());
}

}  // namespace

uint16_t cfp_delusr(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_delusr");
  UserBlocksWipe wipe(ctx);
  if (uint16_t rc = cmd.start(argc, argv, kDelParms, kLsusrDelOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(delete_user(ctx, cmd));
}

uint16_t cfp_lsusr(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lsusr");
  if (uint16_t rc = cmd.start(argc, argv, kListParms, kLsusrListOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(list_users(ctx, cmd));
}
