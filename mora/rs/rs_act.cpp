// Operations on every CM status record of one target: activation after an
// activate report, the reboot list after a reboot-completed report, and the
// software history reset. Each walks the whole catalog (the all-files
// pattern) and reads one CM status record per catalog entry.
//
// Locks: rs_cm_act and rs_sw_reset run under the caller's hold of the CM
// status lock; rs_cm_reboot writes no record and takes none;
// rs_mobc_cm_reboot takes it for the writes of its list.
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rs.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rs/rs_int.h"
#include "mora/rs/rs_state.h"
#include "mora/vl/kvxvl.h"

namespace {

// Turns activate, reboot-completed and reset work into changes to one target's CM status records,
// or into a list drawn from them. The catalog walks hand rs_for_each_cat a lambda whose 0 means go
// on and whose nonzero value ends the walk and becomes its result. rs_mobc_cm_reboot does no walk
// of its own: it takes the list that rs_cm_reboot built, writes the new states under the lock and
// frees the list with the same label. A catalog entry without a record for the target is passed
// over.
constexpr const char* kRebootLabel = "CFCMLIST";

// The target's record of a catalog entry: 0 with it, DBE_NOT_FOUND, or 1
// after logging the point.
uint16_t read_for(CO_CTX ctx, const char* target, const cat_entry_key& e, uint32_t point, RsCms* rec) {
  uint16_t rc = rs_cms_read(ctx, target, &e.glob, rec);
  if (rc == 0 || rc == DBE_NOT_FOUND) return rc;
  return rs_fail(ctx, point, rc);
}

}  // namespace

uint16_t rs_cm_act(CO_CTX ctx, const char* target, const QUEUE_ENTRY* entry, const char* origin, RsCatList& list) {
  const uint16_t status = rs_field<DC_STATUS>(entry, RS_STATUS_OFF).status;
  return rs_for_each_cat(ctx, list, {430, 440}, [&](const cat_entry_key& e) -> uint16_t {
    RsCms rec;
    uint16_t rc = read_for(ctx, target, e, 450, &rec);
    if (rc == DBE_NOT_FOUND) return 0;
    if (rc != 0) return 1;
    const uint8_t o = rec.state();
    // The range test needs the inactive states to have adjacent values from CM_I_R_INACTIVE to
    // CM_UI_INACTIVE; a record in another state is not written and keeps its old stamp.
    const bool inactive = o >= CM_I_R_INACTIVE && o <= CM_UI_INACTIVE;
    if (!inactive) return 0;
    // A failed activation keeps the inactive state and raises the error flag, so a later
    // successful report still finds the record in range, clears the flag and moves the state on.
    if (status != 0) {
      rec.d.last_status = RS_LS_FAILED;
      rec.rec.status |= CM_FLAG_ERROR;
    } else {
      rec.d.last_status = RS_LS_OK;
      rec.rec.status &= static_cast<uint8_t>(~CM_FLAG_ERROR);
      // An inactive state that is neither of the two named here, such as CM_UI_INACTIVE, ends as
      // CM_NONE.
      rec.set_state(o == CM_I_R_INACTIVE ? CM_I_R_ACTIVE : o == CM_I_NR_INACTIVE ? CM_I_NR_ACTIVE : CM_NONE);
    }
    rec.d.last_request = RS_LR_ACTIVATE;
    rs_cms_stamp(ctx, &rec, entry, origin);
    if (!rs_written(rc = rs_cms_write(ctx, &rec))) return rs_fail(ctx, 460, rc);
    return 0;
  });
}

uint16_t rs_sw_reset(CO_CTX ctx, const QUEUE_ENTRY* entry, const char* target) {
  RsCatList list(ctx);
  if (!list.ok()) return rs_fail(ctx, 540, 0);
  const dc_glob* primary = rs_glob_at(entry, RS_PRIMARY_OFF);
  return rs_for_each_cat(ctx, list, {550, 560}, [&](const cat_entry_key& e) -> uint16_t {
    RsCms rec;
    uint16_t rc = read_for(ctx, target, e, 570, &rec);
    if (rc != 0) return rc == DBE_NOT_FOUND ? 0 : 1;
    // The change file that the entry names as primary keeps its record; the target's other
    // catalogued ones lose theirs.
    if (std::memcmp(&e.glob, primary, sizeof e.glob) == 0) return 0;
    rc = rs_cms_delete(ctx, target, &e.glob);
    // A record that is gone by the time of the delete counts as deleted.
    if (rc != 0 && rc != DBE_NOT_FOUND) return rs_fail(ctx, 580, rc);
    return 0;
  });
}

void rs_cm_reboot(CO_CTX ctx, const QUEUE_ENTRY* entry, RS_REBOOT_LIST** out, void*, uint16_t* result) {
  CO_TRACE_FUNCTION(ctx);
  *result = RS_DONE;
  *out = nullptr;
  const DC_STATUS part = rs_res_part(entry);
  char req_text[VL_REQ_STR_LEN] = {};
  rs_req_text(ctx, entry->type, req_text);
  if (!entry->destination[0]) {
    char connection[sizeof entry->connection + 1] = {};
    std::memcpy(connection, entry->connection, sizeof entry->connection);
    co_log2(ctx, KVXRS018E, nullptr, CO_MSG_LOG, nullptr, "%s", connection);
    *result = RS_FAILED;
    return;
  }
  if (entry->type != Q_REBOOT_COMP && entry->type != Q_UPDCM_RPT) {
    co_log2(ctx, KVXRS017E, nullptr, CO_MSG_LOG, nullptr, "%s", req_text);
    *result = RS_FAILED;
    return;
  }
  // A report with a nonzero status leaves result 0 and a null list, so a caller must test the list
  // pointer and not just the result.
  if (part.status != 0) {
    co_log2(ctx, KVXRS019W, nullptr, CO_MSG_LOG, nullptr, "%s", req_text);
    return;
  }
  char origin[RS_ORIGIN_LEN];
  if (rs_get_org_tgt(ctx, entry, origin) != 0) {
    *result = RS_FAILED;
    return;
  }
  RsCatList list(ctx);
  if (!list.ok()) {
    *result = rs_fail(ctx, 200, 0);
    return;
  }
  char target[sizeof entry->destination + 1] = {};
  std::memcpy(target, entry->destination, sizeof entry->destination);
  // Room for one element per catalog entry the list can hold.
  const uint32_t most = list.size() / sizeof(CAT_CNTL);
  // For 3 possible entries this asks for 4 + 3 * 81 = 247 bytes; the count check in the walk below
  // keeps the writes inside that block.
  auto* reboot = static_cast<RS_REBOOT_LIST*>(
      co_malloc(ctx, static_cast<uint32_t>(offsetof(RS_REBOOT_LIST, elem) + most * sizeof(RS_REBOOT_ELEM)), 1,
                kRebootLabel));
  if (!reboot) {
    *result = rs_fail(ctx, 650, 0);
    return;
  }
  reboot->count = 0;
  *result = rs_for_each_cat(ctx, list, {480, 490}, [&](const cat_entry_key& e) -> uint16_t {
    RsCms rec;
    uint16_t rc = read_for(ctx, target, e, 500, &rec);
    if (rc != 0) return rc == DBE_NOT_FOUND ? 0 : 1;
    const uint8_t s = rec.state();
    if ((s != CM_I_R_REBOOT && s != CM_I_NR_REBOOT) || reboot->count >= most) return 0;
    RS_REBOOT_ELEM& el = reboot->elem[reboot->count++];
    std::memcpy(el.glob, &e.glob, sizeof el.glob);
    el.cat_attr = e.obj_type;
    el.new_state = s == CM_I_R_REBOOT ? CM_I_R_ACTIVE : CM_I_NR_ACTIVE;
    return 0;
  });
  // An empty list is freed here too, so a non-null *out has at least one element.
  if (*result != RS_DONE || reboot->count == 0) {
    co_free_int(ctx, reboot, kRebootLabel);
    return;
  }
  *out = reboot;
}

void rs_mobc_cm_reboot(CO_CTX ctx, const QUEUE_ENTRY* entry, RS_HANDLE* handle, uint16_t* result) {
  CO_TRACE_FUNCTION(ctx);
  RS_REBOOT_LIST* list = nullptr;
  rs_cm_reboot(ctx, entry, &list, nullptr, result);
  // Null covers both a failure and nothing waiting; rs_cm_reboot has already set *result for
  // either case.
  if (list == nullptr) return;
  char target[sizeof entry->destination + 1] = {};
  std::memcpy(target, entry->destination, sizeof entry->destination);
  char origin[RS_ORIGIN_LEN];
  if (rs_get_org_tgt(ctx, entry, origin) != 0) {
    *result = RS_FAILED;
  } else {
    RsLockGuard lock(ctx, handle);
    for (uint32_t i = 0; i < list->count && *result == RS_DONE; ++i) {
      const RS_REBOOT_ELEM& el = list->elem[i];
      dc_glob glob;
      std::memcpy(&glob, el.glob, sizeof glob);
      RsCms rec;
      // The list was built without the lock, so the record is read again under it: other fields
      // changed in the meantime are kept, and a record deleted since is skipped.
      uint16_t rc = rs_cms_read(ctx, target, &glob, &rec);
      if (rc == DBE_NOT_FOUND) continue;
      if (rc != 0) {
        *result = rs_fail(ctx, 700, rc);
        break;
      }
      rec.set_state(el.new_state);
      rs_cms_stamp(ctx, &rec, entry, origin);
      // A failed write sets *result, which ends the loop; records written before it stay changed.
      if (!rs_written(rc = rs_cms_write(ctx, &rec))) *result = rs_fail(ctx, 710, rc);
    }
  }
  co_free_int(ctx, list, kRebootLabel);
}
