// LSAK and UPDAK: the server's target and data access-key tables.
//
//   LSAK [-KT] [-KD] [-L]
//   UPDAK key (-KT | -KD) [-N new_name] [-D description]
//
// Each table is the 32-entry ak_table of mora/db/db_user.h (record type 24
// for target keys, 25 for data keys). Neither command adds or removes an
// entry or changes a mask: UPDAK renames one key or changes its
// description and sends the whole table back with one 'AE' (action 2, key
// kind 0) in rblk_ae_ak. The server refuses a change of a key whose mask
// the caller does not own.
#include <cstring>
#include <string>

#include "cli/qlon_list.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_users.h"
#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/uc_akey.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kAkRcNoKey = 343, kRcNoTable = 63, kRcReserved = 389, kRcNothing = 344;
constexpr uint16_t kMsgTargetKey = 43799, kMsgDataKey = 43800, kMsgDescription = 43801;
constexpr uint16_t kActionUpdate = 2;
constexpr uint16_t kTableLen = sizeof(ak_table);

const parm_table kNoParms[] = {{UC_PARM_END, 0, 0, 0}};
const parm_table kKeyParm[] = {{UC_PARM_MANDATORY, 8, 338, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kListOptions[] = {
    {"KT", 0, 0, 0, 0}, {"KD", 0, 0, 0, 0}, {"L", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0},
    {"", 0, 0, 0, 0},
};
const option_table kUpdateOptions[] = {
    {"KT", 0, 0, 0, 0}, {"KD", 0, 0, 0, 0},  {"N", 8, 338, 0, 0}, {"D", 59, 45, 0, 0},
    {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0},
};

uint16_t fetch(CO_CTX ctx, uint16_t which, ak_table* table) {
  const uint16_t rc =
      uc_get_ak_table(ctx, table, which, reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle));
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

uint16_t list_table(CO_CTX ctx, uint16_t which, uint16_t msg, bool long_form) {
  ak_table table{};
  if (uint16_t rc = fetch(ctx, which, &table); rc != 0) return rc;
  for (const ak_entry& e : table.entry) {
    clim_show(ctx, msg, {bytes::field_get(e.short_name)});
    if (long_form) clim_show(ctx, kMsgDescription, {bytes::field_get(e.descr)});
  }
  return 0;
}

uint16_t list_keys(CO_CTX ctx, CommandFrame& cmd) {
  const bool targets = cmd.option("KT") != nullptr, data = cmd.option("KD") != nullptr;
  const bool long_form = cmd.option("L") != nullptr;
  if (targets || !data)
    if (uint16_t rc = list_table(ctx, AK_TABLE_TAK, kMsgTargetKey, long_form); rc != 0) return rc;
  if (data || !targets) return list_table(ctx, AK_TABLE_DAK, kMsgDataKey, long_form);
  return 0;
}

int ak_find_entry(const ak_table& table, const std::string& name) {
  for (int i = 0; i < DB_AK_KEYS; ++i)
    if (bytes::field_get(table.entry[i].short_name) == name) return i;
  return -1;
}

uint16_t update_key(CO_CTX ctx, CommandFrame& cmd) {
  const char* key = cmd.parm(0);
  if (std::strpbrk(key, "*?\\") != nullptr) return CLIM_ERROR(ctx, kAkRcNoKey);
  const bool targets = cmd.option("KT") != nullptr, data = cmd.option("KD") != nullptr;
  if (!targets && !data) return CLIM_ERROR(ctx, kRcNoTable);
  char* new_name = cmd.option("N");
  const char* description = cmd.option("D");
  if (new_name != nullptr) {
    co_upper_string(ctx, new_name);
    if (std::strcmp(new_name, "ALL") == 0 || std::strcmp(new_name, "NONE") == 0) return CLIM_ERROR(ctx, kRcReserved);
  }
  if (new_name == nullptr && description == nullptr) return CLIM_ERROR(ctx, kRcNothing, "%s", key);
  uint8_t* ae = clim_block(ctx, Rblk::ae_ak);
  if (ae == nullptr) return kRcNoMemory;
  ak_table table{};
  if (uint16_t rc = fetch(ctx, targets ? AK_TABLE_TAK : AK_TABLE_DAK, &table); rc != 0) return rc;
  std::string upper(key);
  co_upper_string(ctx, upper.data());
  const int at = ak_find_entry(table, upper);
  if (at < 0) return CLIM_ERROR(ctx, kAkRcNoKey, "%s", key);
  ak_entry& entry = table.entry[at];
  if (new_name != nullptr && new_name[0] != '\0') {
    const int other = ak_find_entry(table, new_name);
    if (other >= 0 && other != at) return CLIM_ERROR(ctx, kAkRcNoKey, "%s", new_name);
    bytes::field_put(entry.short_name, new_name);
  }
  if (description != nullptr) bytes::field_put(entry.descr, description);
  clim_fill_header(ctx, ae, RB_ADD_ENTRY, clim_block_len(Rblk::ae_ak));
  bytes::store16le(ae + kAeAction, kActionUpdate);
  bytes::store16le(ae + kAeTotal, kTableLen);
  bytes::store16le(ae + kAeType, targets ? kRecTak : kRecDak);
  bytes::store16le(ae + kAePiece, kTableLen);
  std::memcpy(ae + kAeData, &table, kTableLen);
  return clim_send(ctx, ae);
}

}  // namespace

uint16_t cfp_lsak(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lsak");
  if (uint16_t rc = cmd.start(argc, argv, kNoParms, kListOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(list_keys(ctx, cmd));
}

uint16_t cfp_updak(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_updak");
  if (uint16_t rc = cmd.start(argc, argv, kKeyParm, kUpdateOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(update_key(ctx, cmd));
}
