// The request-API wrappers of targets, groups, users and profiles (see
// gi_rbtrg.h).
#include "ui/requests/gi_rbtrg.h"

#include <cstring>
#include <memory>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/rb/rb_api.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/mrxcvrows.h"

namespace bytes = co::bytes;

namespace {

constexpr uint16_t kDbTarget = 4, kDbGroup = 6, kDbAuthConfig = 8, kDbUser = 22, kDbProfile = 23, kDbDynGroup = 31;
constexpr uint16_t kTargetListLength = sizeof(TRG_CNTL);  // a list gives each target's fixed part
constexpr uint16_t kGroupListLength = 148;
// Where a group row holds its type and mode (in its settings).
constexpr size_t kGroupType = 144, kGroupMode = 146;
constexpr size_t kStatusByte = offsetof(TRG_CNTL, status) + offsetof(TRG_STAT, status);
constexpr unsigned kIdsListLimit = 7190;  // "Too much entries retrieved. Filter again"

constexpr uint32_t kDeLength = 264, kHlLength = 96, kRtLength = 156;
constexpr size_t kDeDatabase = 32, kDeKey = 34, kDeName = 36, kNameField = 64;
constexpr size_t kHlName = 28, kHlAction = 92, kRtOld = 28, kRtNew = 92;

// A NUL-terminated copy that never passes the field.
void put_name(uint8_t* at, size_t field, const char* name) {
  std::memcpy(at, name, strnlen(name, field - 1));
}
short delete_entry(const char* fn, uint16_t database, const char* name, Window* window, unsigned title) {
  gi_rb::Trace trace(fn);
  uint8_t b[kDeLength];
  gi_rb::begin(b, RB_DELETE_ENTRY, kDeLength, 0);
  bytes::store16le(b + kDeDatabase, database);
  bytes::store16le(b + kDeKey, 1);
  put_name(b + kDeName, kNameField, name);
  return trace.ret(static_cast<int16_t>(gi_rb::send(b, window, title)));
}

constexpr unsigned kIdsGroupsCut = 3504;  // "The server cut the list short. ..."
constexpr size_t kRowLength = sizeof(TRG_GRP_INFO);
constexpr size_t kNmTargets = 16, kNmNameLength = 64;

// The rows selected now, copied (their sequence is about to be freed).
struct SavedSelection {
  explicit SavedSelection(ContentsList& list) {
    const int n = list.GetNoSelected();
    if (n <= 0) return;
    rows = static_cast<TRG_GRP_INFO*>(co_malloc(tws, static_cast<uint32_t>(n * kRowLength), CO_TSKMEM, "tar_sels"));
    if (rows == nullptr) {
      UI_TRC(4, "update_target_list", "No memory for storing selections - they will be lost");
      return;
    }
    for (void* p = list.GetFirstSelected(); p != nullptr && count < n; p = list.GetNextSelected(p)) {
      std::memcpy(&rows[count], p, kRowLength);
      UI_TRC(3, "update_target_list", "Selection %d = '%s'", count, rows[count].name);
      ++count;
    }
  }
  ~SavedSelection() {
    if (rows != nullptr) co_free_int(tws, rows, "update_target_list");
  }
  int find(const char* name) const {
    for (int i = 0; i < count; ++i)
      if (std::strncmp(rows[i].name, name, sizeof rows[i].name) == 0) return i;
    return -1;
  }
  TRG_GRP_INFO* rows = nullptr;
  int count = 0;
};

}  // namespace

void get_targets_convert(unsigned short type, void* info, void* record) {
  auto* row = static_cast<TRG_GRP_INFO*>(info);
  const auto* r = static_cast<const uint8_t*>(record);
  std::memset(row, 0, sizeof *row);
  gi_rb::copy_text(row->name, sizeof row->name, r, 64);
  gi_rb::copy_text(row->description, sizeof row->description, r + offsetof(TRG_CNTL, description), 60);
  if (type == kDbGroup) {
    co_trc2(tws, 3, 0, "get_targets_convert", "convert TARGET_GROUP (at %p) to TRG_GRP_INFO (at %p)", record, info);
    row->type = r[kGroupType];
    row->mode = r[kGroupMode];
    return;
  }
  co_trc2(tws, 3, 0, "get_targets_convert", "convert TARGET_CONFIG (at %p) to TRG_GRP_INFO (at %p)", record, info);
  row->type = r[offsetof(TRG_CNTL, type)];
  row->mode = r[offsetof(TRG_CNTL, mode)];
  row->trace = r[offsetof(TRG_CNTL, log)];
  row->os = r[offsetof(TRG_CNTL, os_code)];
  row->status = r[kStatusByte];
}

void get_users_list_convert(unsigned short, void* row_out, void* record) {
  auto* row = static_cast<USERS_LIST*>(row_out);
  const auto* u = static_cast<const USER_DEFINITION*>(record);
  std::memset(row, 0, sizeof *row);
  gi_rb::copy_text(row->user, sizeof row->user, u->name, sizeof u->name);
  std::memcpy(row->profile, u->profile, sizeof row->profile);
  gi_rb::copy_text(row->description, sizeof row->description, u->descr, sizeof u->descr);
}

void get_auth_list_convert(unsigned short, void* row_out, void* record) {
  auto* row = static_cast<AUTH_PROF_LIST*>(row_out);
  std::memset(row, 0, sizeof *row);
  gi_rb::copy_text(row->name, sizeof row->name, static_cast<const AUTH_PROFILE*>(record)->name, sizeof row->name);
}

void get_users_info_convert(USERS_INFO* info, void* record) {
  const auto* u = static_cast<const USER_DEFINITION*>(record);
  std::memset(info, 0, sizeof *info);
  gi_rb::copy_text(info->user, sizeof info->user, u->name, sizeof u->name);
  gi_rb::copy_text(info->password, sizeof info->password, u->password, sizeof u->password);
  gi_rb::copy_text(info->description, sizeof info->description, u->descr, sizeof u->descr);
  gi_rb::copy_text(info->profile, sizeof info->profile, u->profile, sizeof u->profile);
  info->tak = u->tak;
  info->dak = u->dak;
  info->all_trg = u->all_trg;
  info->excl_trg = u->excl_trg;
  info->num_names = std::min<uint16_t>(u->num_trgs, DB_USR_MAX_TRGS);
  std::memcpy(info->names, u->trgs, size_t{info->num_names} * sizeof info->names[0]);
}

short rbapi_del_target(char* name, Window* window, unsigned int title) {
  return delete_entry("rbapi_del_target", kDbTarget, name, window, title);
}
short rbapi_del_group(char* name, Window* window, unsigned int title) {
  return delete_entry("rbapi_del_group", kDbGroup, name, window, title);
}
short rbapi_del_dyngroup(char* name, Window* window, unsigned int title) {
  return delete_entry("rbapi_del_dyngroup", kDbDynGroup, name, window, title);
}
short rbapi_del_user(char* name, Window* window, unsigned int title) {
  const short rc = delete_entry("rbapi_del_user", kDbUser, name, window, title);
  co_trc2(tws, 3, 0, "rbapi_del_user", "RC in rbapi_del_user : %d", rc);
  return rc;
}
short rbapi_del_auth(char* name, Window* window, unsigned int title) {
  const short rc = delete_entry("rbapi_del_auth", kDbProfile, name, window, title);
  co_trc2(tws, 3, 0, "rbapi_del_auth", "RC in rbapi_del_auth : %d", rc);
  return rc;
}

short rbapi_hld_rel(char* name, int hold, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_hld_rel");
  uint8_t b[kHlLength];
  gi_rb::begin(b, RB_API_HOLD_CTL, kHlLength, 0);
  put_name(b + kHlName, kNameField, name);
  bytes::store16le(b + kHlAction, hold != 0 ? 1 : 0);
  return trace.ret(static_cast<int16_t>(gi_rb::send(b, window, title)));
}

short rbapi_rename_target(char* old_name, char* new_name, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_rename_target");
  co_trc2(tws, 3, 0, trace.name(), "Renaming target %s to %s", old_name, new_name);
  uint8_t b[kRtLength];
  gi_rb::begin(b, RB_REN_TARGET, kRtLength, 0);
  put_name(b + kRtOld, kNameField, old_name);
  put_name(b + kRtNew, kNameField, new_name);
  return trace.ret(static_cast<int16_t>(gi_rb::send(b, window, title)));
}

short rbapi_get_targets(TargetSequence* list, unsigned short* count, rb_filter_tg* filter, unsigned short database,
                        Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_get_targets");
  rb_filter area{};
  std::memcpy(area.area, filter, sizeof *filter);
  co_trc2(tws, 3, 0, trace.name(), "database %hu type %u mode %u os %u name '%.64s' server '%.64s' rule '%.100s'",
          database, filter->type_mask, filter->mode, filter->os, filter->name, filter->server, filter->rule);
  const uint16_t length = database == kDbGroup ? kGroupListLength : kTargetListLength;
  short rc = rbapi_list_entries(list, count, &area, database, length, sizeof(TRG_GRP_INFO), get_targets_convert,
                                "target_grp", window, title);
  if (rc == gi_rb::kListLimit) {
    MoraInfoBox(window, title, kIdsListLimit);
    rc = 0;
  }
  return trace.ret(rc);
}

short rbapi_get_users(UserSequence* list, unsigned short* count, rb_filter_udef* filter, Window* window,
                      unsigned int title) {
  gi_rb::Trace trace("rbapi_get_users");
  rb_filter area{};
  std::memcpy(area.area, filter, sizeof *filter);
  return trace.ret(rbapi_list_entries(list, count, &area, kDbUser, sizeof(USER_DEFINITION), sizeof(USERS_LIST),
                                      get_users_list_convert, "User List", window, title));
}

short rbapi_get_profiles(AuthSequence* list, unsigned short* count, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_get_profiles");
  rb_filter area{};
  area.area[0] = '*';
  return trace.ret(rbapi_list_entries(list, count, &area, kDbProfile, sizeof(AUTH_PROFILE), sizeof(AUTH_PROF_LIST),
                                      get_auth_list_convert, "Authorization Profile List", window, title));
}

short rbapi_get_single_user(USER_DEFINITION* buffer, char* name, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_get_single_user");
  put_name(reinterpret_cast<uint8_t*>(buffer->name), sizeof buffer->name, name);
  return trace.ret(rbapi_get_entry(kDbUser, sizeof *buffer, 1, 0, 0, buffer, window, title));
}

short rbapi_get_single_profile(AUTH_PROFILE* buffer, char* name, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_get_single_profile");
  put_name(reinterpret_cast<uint8_t*>(buffer->name), sizeof buffer->name, name);
  return trace.ret(rbapi_get_entry(kDbProfile, sizeof *buffer, 1, 0, 0, buffer, window, title));
}

short rbapi_get_single_target(TRG_GRP_INFO* info, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_get_single_target");
  std::vector<uint8_t> area(sizeof(DB_TARGET_CONFIG), 0);
  put_name(area.data(), sizeof info->name, info->name);
  const short rc = rbapi_get_entry(kDbTarget, sizeof(DB_TARGET_CONFIG), 1, 0, 0, area.data(), window, title);
  if (rc == 0) get_targets_convert(kDbTarget, info, area.data());
  return trace.ret(rc);
}

short rbapi_get_auth(short index, user_auth_config* out, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_get_auth");
  if (index < 0 || index > 2) return trace.quit(static_cast<int16_t>(RB_RC_SHORT_BLOCK));
  USER_AUTH_CONFIG config{};
  const short rc = rbapi_get_entry(kDbAuthConfig, sizeof config, 0, 0, 0, &config, window, title);
  if (rc == 0) std::memcpy(out, reinterpret_cast<uint8_t*>(&config) + 8 * index, sizeof *out);
  return trace.ret(rc);
}

short rbapi_save_auth(short index, user_auth_config* entry, Window* window, unsigned int title) {
  gi_rb::Trace trace("rbapi_save_auth");
  if (index < 0 || index > 2) return trace.quit(static_cast<int16_t>(RB_RC_SHORT_BLOCK));
  USER_AUTH_CONFIG config{};
  if (const short rc = rbapi_get_entry(kDbAuthConfig, sizeof config, 0, 0, 0, &config, window, title))
    return trace.quit(rc);
  std::memcpy(reinterpret_cast<uint8_t*>(&config) + 8 * index, entry, sizeof *entry);
  return trace.ret(rbapi_save_entry(3, kDbAuthConfig, sizeof config, 0, 0, 0, &config, window, title));
}

short update_target_list(TargetSequence* targets, unsigned short* count, rb_filter_tg* filter,
                         unsigned short database, ContentsList* list, Window* parent, unsigned title) {
  constexpr const char* kFn = "update_target_list";
  UI_TRACE(kFn);
  const gi_shared_area* area = tws->shared_area;
  const bool nm_call = area != nullptr && gi_load(area->nm_command) != 0;
  std::unique_ptr<SavedSelection> saved;
  if (list != nullptr) {
    list->DisableUpdates();
    saved = std::make_unique<SavedSelection>(*list);
    list->Clear();
    targets->freeAll();
  }
  rb_filter_tg every{};
  every.name[0] = '*';
  every.type_mask = 0xA4;
  short rc = rbapi_get_targets(targets, count, nm_call ? &every : filter, database, parent, title);
  if (rc == static_cast<short>(gi_rb::kSmallList)) {
    MoraInfoBox(parent, title, kIdsGroupsCut);
    rc = 0;
  }
  if (rc == 0 && list != nullptr) {
    for (unsigned i = 0; i < targets->count_item(); ++i) {
      TRG_GRP_INFO* row = targets->at(i);
      if (!nm_call) {
        const int at = list->AddItem(row);
        if (const int was = saved->find(row->name); was >= 0 && at >= 0) {
          UI_TRC(3, kFn, "Reselecting %d (from %d) : '%s'", at, was, row->name);
          list->SelectItem(at, 1);
        }
        continue;
      }
      for (size_t n = 0; n < kNmTargets; ++n) {
        const char* named = area->nm_data + n * kNmNameLength;
        if (std::strncmp(named, row->name, kNmNameLength) != 0) continue;
        UI_TRC(3, kFn, "network management target '%.64s'", named);
        const int at = list->AddItem(row);
        if (at >= 0) list->SelectItem(at, 1);
        break;
      }
    }
  }
  if (list != nullptr) list->EnableUpdates();
  return rc;
}
