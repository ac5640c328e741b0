// Secondary effects of a report: the other levels of a change file's family
// that an install, remove, accept or uninstall changes on the same target.
//
// The vector file (the caller's work file, one per process) is a plain
// sequence of 76-byte global names, no header: written from the start and
// flushed to disk before the report's status says its vectors are built, so
// that a process stopped after that point finds the whole file when it
// processes the report again. The togen stored with each changed record
// makes a second application change nothing.
//
// Result vectors appended to the entry (tagged vectors of the queue entry):
//   V_SECOND_INSTALL 5  4 bytes: 32 activation required or 16, then 32
//   V_SECOND_NAMES   6  names reinstated by a remove
//   V_BACK_NAMES     7  names backlevelled by a removable install
//   V_DELETED_NAMES  8  names deleted by a non-removable install, an accept
//                       or an uninstall
// At most one name vector, of at most 255 names; a remove's
// V_SECOND_INSTALL stands right before its names. Vectors are appended only
// within the caller's buffer and the longest queue record: when the names do
// not fit, nothing is appended and the step fails (point 285).
//
// Locks: every operation here runs with the CM status lock held by the
// caller.
#include <algorithm>
#include <memory>
#include <vector>

#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/rs.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_rc.h"
#include "mora/fs/kvxfs.h"
#include "mora/rs/rs_sec.h"
#include "mora/vl/kvxvl.h"

namespace {

constexpr size_t kNameLen = sizeof(dc_glob);
constexpr uint16_t kMaxNames = 255;
constexpr uint16_t kActivate = 32, kActive = 16, kUninstallInactive = 32;
constexpr uint16_t kReportedIds[] = {V_SECOND_NAMES, V_BACK_NAMES, V_DELETED_NAMES};

uint16_t name_vector(RsClass c) {
  switch (c) {
    case RsClass::removable: return V_BACK_NAMES;
    case RsClass::remove: return V_SECOND_NAMES;
    default: return V_DELETED_NAMES;
  }
}

bool selects(RsClass c, int16_t filter_kind, const RsCms& r) {
  const uint8_t k = r.d.kind;
  switch (c) {
    case RsClass::removable:
    case RsClass::non_removable:
      return (filter_kind == DB_CF_REFRESH && k <= DB_CF_REFRESH) ||
             (filter_kind == DB_CF_UPDATE && k <= DB_CF_UPDATE);
    case RsClass::remove:
      return (filter_kind == DB_CF_UPDATE || filter_kind == DB_CF_REFRESH) && (r.rec.status & CM_FLAG_BACKLEVEL);
    case RsClass::uninstall: return true;
  }
  return false;
}

// Reads the next name of the vector file: 1 with a name, 0 at the end, or
// the read's failure code with *failed.
int next_name(CO_CTX ctx, int32_t h, dc_glob* name, uint16_t* rc) {
  uint16_t len = kNameLen;
  *rc = co_read(ctx, h, name, &len);
  if (*rc != 0) return -1;
  return len == kNameLen ? 1 : 0;
}

void log_name(CO_CTX ctx, uint16_t msg, const dc_glob* name, const char* req_text) {
  char dotted[80];
  co_glob_to_dot(ctx, dotted, name);
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s", dotted, req_text);
}

// An inactive level or one that waits for a reboot keeps its status.
uint16_t left_alone(CO_CTX ctx, const dc_glob* name, const char* req_text) {
  log_name(ctx, KVXRS007W, name, req_text);
  return 0;
}


}  // namespace

bool rs_effect_class(const QUEUE_ENTRY* entry, RsClass* out) {
  switch (entry->type) {
    case Q_INSTALL_RPT:
    case Q_SINSTALL_RPT: {
      const size_t at = entry->type == Q_SINSTALL_RPT ? 2412 : 2396;
      *out = rs_field<uint16_t>(entry, at) == RS_REMOVABLE ? RsClass::removable : RsClass::non_removable;
      return true;
    }
    case Q_ACCEPT_RPT: *out = RsClass::non_removable; return true;
    case Q_REMOVE_RPT: *out = RsClass::remove; return true;
    case Q_UNINSTALL_RPT: *out = RsClass::uninstall; return true;
    default: return false;
  }
}

uint16_t rs_build_vec(CO_CTX ctx, const char* target, const QUEUE_ENTRY* entry, const char* vec_file,
                      const RsWorkSet& set, VL_FILTER* table) {
  RsClass c;
  if (!rs_effect_class(entry, &c)) return rs_fail(ctx, 220, entry->type);
  co::FileHandle file(ctx);
  uint16_t rc = co_open(ctx, vec_file, CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYRW, file.out());
  if (rc != 0) return rs_fail(ctx, 230, rc);
  std::vector<const CM_STATUS*> list;
  for (const RsCms& r : set.records) list.push_back(&r.rec);
  list.push_back(nullptr);
  vl_filter_reset(ctx, table);
  for (uint16_t i = 0; i < set.records.size(); ++i) vl_filter_add(ctx, table, i, list.data(), set.subtrees[i]);
  int16_t kind = 0, index = 0;
  uint32_t sys_error = 0;
  while (vl_get_file_list(ctx, table, &kind, &index, &sys_error)) {
    if (kind == DB_CF_FIX && c != RsClass::uninstall) continue;
    RsCms found;
    while (vl_next_for_fltr(ctx, table, target, list.data(), &found.rec, set.subtrees[index],
                            c == RsClass::uninstall, &sys_error)) {
      found.load();
      const uint8_t s = found.state();
      if (s == CM_NONE || s == CM_DISTRIBUTED || s == CM_DIST_PEND || !selects(c, kind, found)) continue;
      if ((rc = co_write(ctx, file.get(), &found.rec.glob, kNameLen)) != 0) return rs_fail(ctx, 240, rc);
    }
  }
  if ((rc = co_fsync(ctx, file.get())) != 0) return rs_fail(ctx, 250, rc);
  return 0;
}

uint16_t rs_cm_one_sec(CO_CTX ctx, const RsReport& r, const dc_glob* name, bool activate, bool* inactive) {
  RsClass c;
  if (!rs_effect_class(r.entry, &c)) return rs_fail(ctx, 360, r.entry->type);
  const bool deletes = c == RsClass::non_removable;
  bool assumed = false;
  auto cat = std::make_unique<cat_entry>();
  uint16_t rc = fs_match_name(ctx, name, cat.get());
  if (rc == FS_RC_NO_MATCH) {
    if (deletes) return 0;  // nothing to delete
    if (rs_cat_file(ctx, name, r.entry) != 0) return 1;
    assumed = true;
  } else if (rc != 0) {
    return rs_fail(ctx, 370, rc);
  }
  RsCms rec;
  rc = rs_cms_read(ctx, r.target, name, &rec);
  if (rc == DBE_NOT_FOUND) rs_cms_new(ctx, r.target, name, CM_NONE, &rec);
  else if (rc != 0) return rs_fail(ctx, 380, rc);
  if (const uint8_t s = rec.state(); s == CM_NONE || s == CM_DISTRIBUTED || s == CM_DIST_PEND) {
    if (c == RsClass::remove)
      rec.rec.status = static_cast<uint8_t>((rec.rec.status & RS_KEEP_FLAGS) | CM_FLAG_BACKLEVEL |
                                            (activate ? CM_I_NR_INACTIVE : CM_I_NR_ACTIVE));
    else
      rec.reset_to(CM_I_NR_ACTIVE);
    assumed = assumed || !deletes;
  }
  if (c == RsClass::uninstall && rec.state() == CM_UI_INACTIVE) assumed = true;
  if (assumed && (r.entry->flags & RR_REMOTE_RPT)) {
    char dotted[80];
    co_log2(ctx, KVXRS004W, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", r.req_text, r.target,
            co_glob_to_dot(ctx, dotted, name));
  }
  if (co_match_togen(ctx, &rec.d.tg, r.tg)) return 0;  // applied before
  rs_cms_stamp(ctx, &rec, r.entry, r.origin);
  const bool mid_state = rec.state() >= CM_I_R_INACTIVE && rec.state() <= CM_I_NR_REBOOT;
  uint16_t msg = 0;
  uint32_t point = 0;
  switch (c) {
    case RsClass::uninstall: {
      point = 390;
      rec.d.last_request = RS_LR_UNINSTALL;
      rec.d.last_status = RS_LS_OK;
      const uint16_t word = rs_field<uint16_t>(r.entry, 1928);
      if (r.destructive) {
        rec.rec.status |= CM_FLAG_ERROR;
        rec.d.last_status = RS_LS_FAILED;
      } else if (word != kUninstallInactive || (rec.rec.status & CM_FLAG_BACKLEVEL)) {
        rec.reset_to(CM_NONE);
      } else {
        rec.reset_to(CM_UI_INACTIVE);
        msg = KVXRS006I;
      }
      break;
    }
    case RsClass::non_removable:
      point = 400;
      if (mid_state) return left_alone(ctx, name, r.req_text);
      rec.reset_to(CM_NONE);
      rec.d.last_request = RS_LR_DELETED;
      rec.d.last_status = RS_LS_OK;
      msg = KVXRS008I;
      break;
    case RsClass::removable:
      point = 410;
      if (mid_state) return left_alone(ctx, name, r.req_text);
      rec.rec.status |= CM_FLAG_BACKLEVEL;
      rec.d.last_request = RS_LR_BACKLEVEL;
      rec.d.last_status = RS_LS_OK;
      msg = KVXRS010I;
      break;
    case RsClass::remove:
      point = 420;
      if (!(rec.rec.status & CM_FLAG_BACKLEVEL)) return 0;
      rec.rec.status &= static_cast<uint8_t>(~CM_FLAG_BACKLEVEL);
      rec.d.last_request = RS_LR_REINSTATED;
      rec.d.last_status = RS_LS_OK;
      msg = KVXRS009I;
      break;
  }
  rec.d.tg = *r.tg;
  if (!rs_written(rc = rs_cms_write(ctx, &rec))) return rs_fail(ctx, point, rc);
  if (msg == KVXRS006I) {
    char dotted[80];
    co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", co_glob_to_dot(ctx, dotted, name));
  } else if (msg) {
    log_name(ctx, msg, name, r.req_text);
  }
  *inactive = *inactive || (c == RsClass::remove && rec.state() == CM_I_NR_INACTIVE);
  return 0;
}

uint16_t rs_cm_sec_local(CO_CTX ctx, const RsReport& r, bool* activate) {
  *activate = false;
  co::FileHandle file(ctx);
  uint16_t rc = co_open(ctx, r.vec_file, CO_O_RDONLY | CO_O_DENYRW, file.out());
  if (rc != 0) return rs_fail(ctx, 290, rc);
  dc_glob name;
  int got;
  while ((got = next_name(ctx, file.get(), &name, &rc)) == 1)
    if (rs_cm_one_sec(ctx, r, &name, false, activate) != 0) return 1;
  return got < 0 ? rs_fail(ctx, 300, rc) : 0;
}

uint16_t rs_add_vec(CO_CTX ctx, const RsReport& r, uint16_t* entry_len, uint32_t entry_size, bool activate) {
  RsClass c;
  if (!rs_effect_class(r.entry, &c)) return rs_fail(ctx, 220, r.entry->type);
  co::FileHandle file(ctx);
  uint16_t rc = co_open(ctx, r.vec_file, CO_O_RDONLY | CO_O_DENYRW, file.out());
  if (rc != 0) return rs_fail(ctx, 260, rc);
  // The chain is walked within the entry, and the entry lies within the
  // caller's buffer and the longest record.
  const uint32_t limit = std::min<uint32_t>(entry_size, QE_MAX_LEN);
  auto* end = *entry_len <= limit ? static_cast<uint8_t*>(co_qend_ptr(ctx, r.entry, *entry_len)) : nullptr;
  if (!end) return rs_fail(ctx, 270, *entry_len);
  std::vector<dc_glob> names;
  dc_glob name;
  int got = 0;
  while (names.size() < kMaxNames && (got = next_name(ctx, file.get(), &name, &rc)) == 1) {
    fs_report_cm(ctx, &name, 1);
    names.push_back(name);
  }
  if (got < 0) return rs_fail(ctx, 280, rc);
  if (names.empty()) return 0;
  const uint32_t at = static_cast<uint32_t>(end - reinterpret_cast<uint8_t*>(r.entry));
  const uint32_t second = c == RsClass::remove ? 8 : 0;
  const uint32_t data_len = static_cast<uint32_t>(names.size() * kNameLen);
  const uint32_t needed = at + second + 4 + data_len + 4;
  if (needed > limit) return rs_fail(ctx, 285, needed);
  if (second) {
    const uint16_t words[2] = {activate ? kActivate : kActive, kActivate};
    void* data = co_qadd_vect(ctx, r.entry, limit, V_SECOND_INSTALL, sizeof words);
    std::memcpy(data, words, sizeof words);
  }
  void* data = co_qadd_vect(ctx, r.entry, limit, name_vector(c), static_cast<uint16_t>(data_len));
  std::memcpy(data, names.data(), data_len);
  *entry_len = static_cast<uint16_t>(needed);
  return 0;
}

bool rs_is_reported_sec(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t entry_len, const dc_glob* name) {
  for (uint16_t id : kReportedIds) {
    std::span<const uint8_t> v = rs_find_vector(ctx, entry, entry_len, id);
    for (size_t at = 0; at + kNameLen <= v.size(); at += kNameLen)
      if (std::memcmp(v.data() + at, name, kNameLen) == 0) return true;
  }
  return false;
}

uint16_t rs_cm_sec_remote(CO_CTX ctx, const RsReport& r, uint16_t entry_len, bool* activate) {
  *activate = false;
  if (entry_len <= QE_EMPTY_LEN - 1 || !co_qend_ptr(ctx, r.entry, entry_len)) return rs_fail(ctx, 310, entry_len);
  std::span<const uint8_t> second = rs_find_vector(ctx, r.entry, entry_len, V_SECOND_INSTALL);
  if (second.size() >= sizeof(uint16_t)) {
    uint16_t effective;
    std::memcpy(&effective, second.data(), sizeof effective);
    *activate = effective == kActivate;
  }
  bool unused = false;
  for (uint16_t id : kReportedIds) {
    std::span<const uint8_t> v = rs_find_vector(ctx, r.entry, entry_len, id);
    for (size_t at = 0; at + kNameLen <= v.size(); at += kNameLen) {
      dc_glob name;
      std::memcpy(&name, v.data() + at, kNameLen);
      if (rs_cm_one_sec(ctx, r, &name, *activate, &unused) != 0) return 1;
    }
  }
  // What this server expected but the remote one did not report.
  co::FileHandle file(ctx);
  uint16_t rc = co_open(ctx, r.vec_file, CO_O_RDONLY | CO_O_DENYRW, file.out());
  if (rc != 0) return rs_fail(ctx, 320, rc);
  dc_glob name;
  int got;
  while ((got = next_name(ctx, file.get(), &name, &rc)) == 1) {
    if (rs_is_reported_sec(ctx, r.entry, entry_len, &name)) continue;
    RsCms rec;
    rc = rs_cms_read(ctx, r.target, &name, &rec);
    if (rc == DBE_NOT_FOUND || (rc == 0 && co_match_togen(ctx, &rec.d.tg, r.tg))) continue;
    if (rc != 0) return rs_fail(ctx, 340, rc);
    const bool uninstall = r.entry->type == Q_UNINSTALL_RPT;
    if (uninstall && r.destructive) {
      rec.rec.status |= CM_FLAG_ERROR;
      rec.d.last_request = RS_LR_UNINSTALL;
      rec.d.last_status = RS_LS_FAILED;
    } else {
      rec.reset_to(CM_NONE);
      log_name(ctx, KVXRS005W, &name, r.req_text);
      if (uninstall) {
        rec.d.last_request = RS_LR_CORRECTED;
        rec.d.last_status = RS_LS_CORRECTED;
      }
    }
    rs_cms_stamp(ctx, &rec, r.entry, r.origin);
    rec.d.tg = *r.tg;
    if (!rs_written(rc = rs_cms_write(ctx, &rec))) return rs_fail(ctx, 350, rc);
  }
  return got < 0 ? rs_fail(ctx, 330, rc) : 0;
}
