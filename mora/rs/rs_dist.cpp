// Distribution status of store, delete, send-initiate and update-CM reports
// (the states CM_DISTRIBUTED 11 and CM_DIST_PEND 12), the catalog entry of a
// change file that a report names but this server does not know, and the
// message-log line of a report from a remote target.
//
// Locks: rs_cm_status_dist takes the CM status lock itself for its record
// changes and gives it back before it returns; the others take none.
#include <memory>

#include "mora/co/codepage.h"
#include "mora/co/log.h"
#include "mora/co/msg/rs.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_rc.h"
#include "mora/fs/kvxfs.h"
#include "mora/rs/rs_int.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr uint16_t kSenseBadMajor = 0x080A, kSenseBadMinor = 0x0008;
constexpr uint16_t kForce = 16;

// Catalog entry fields that a report-made entry fills besides its key.
constexpr size_t kLangOff = 346, kCcsidOff = 350, kSourceOff = 356, kUnsolicitedOff = 357;
constexpr uint8_t kSourceReport = 2;

uint32_t cat_attr_off(uint16_t type) {
  switch (type) {
    case Q_INSTALL_RPT: return 2408;
    case Q_REMOVE_RPT: return 2388;
    case Q_ACCEPT_RPT: return 2384;
    case Q_INITIATE_RPT: return 1932;
    case Q_SINSTALL_RPT: return 2424;
    case Q_SINITIATE_RPT: return 1948;
    case Q_UNINSTALL_RPT: return 2012;
    default: return 0;
  }
}

struct DeletePoints {
  uint32_t read, write, del, match, uncat;
};

// The delete name's part: a distributed or pending record goes, and the
// change file is uncatalogued when no target needs it any more.
uint16_t delete_part(CO_CTX ctx, QUEUE_ENTRY* entry, const char* target, uint16_t working_type) {
  const DeletePoints p = working_type == Q_DELETE_RPT ? DeletePoints{630, 640, 645, 646, 647}
                                                      : DeletePoints{600, 610, 612, 613, 615};
  dc_glob* name = &entry->dc_names.delete_name;
  RsCms rec;
  uint16_t rc = rs_cms_read(ctx, target, name, &rec);
  if (rc != 0 && rc != DBE_NOT_FOUND) return rs_fail(ctx, p.read, rc);
  if (rc == 0) {
    const uint8_t s = rec.state();
    if (s == CM_DISTRIBUTED || s == CM_DIST_PEND) {
      rec.set_state(CM_NONE);
      if (!rs_written(rc = rs_cms_write(ctx, &rec))) return rs_fail(ctx, p.write, rc);
    }
    if (s == CM_NONE || s == CM_DISTRIBUTED || s == CM_DIST_PEND) {
      rc = rs_cms_delete(ctx, target, name);
      if (rc != 0 && rc != DBE_NOT_FOUND && rc != DBE_CAT_IN_USE) return rs_fail(ctx, p.del, rc);
    }
  }
  auto cat = std::make_unique<cat_entry>();
  rc = fs_match_name(ctx, name, cat.get());
  if (rc == FS_RC_NO_MATCH || rc == FS_RC_SEVERAL || (working_type == Q_DELETE_RPT && rc == FS_RC_ONE_TOKEN))
    return 0;
  if (rc != 0) return rs_fail(ctx, p.match, rc);
  rc = sf_uncat(ctx, name, SF_UNCAT_DISTRIBUTED);
  for (uint16_t fine : {0, 0x2002, 0x2014, 0x3017, 0x3054, 0x5004, 0x5005, 0x5040})
    if (rc == fine) return 0;
  return rs_fail(ctx, p.uncat, rc);
}

// The stored name's part: a successful store makes the file distributed.
uint16_t stored_part(CO_CTX ctx, const QUEUE_ENTRY* entry, const char* target, bool stored) {
  const dc_glob* name = rs_glob_at(entry, RS_PRIMARY_OFF);
  auto cat = std::make_unique<cat_entry>();
  uint16_t rc = fs_match_name(ctx, name, cat.get());
  RsCms rec;
  if (rc == FS_RC_NO_MATCH) {
    if (!stored) return 0;
    if (rs_cat_file(ctx, name, entry) != 0) return 1;
    rs_cms_new(ctx, target, name, CM_DISTRIBUTED, &rec);
    if (!rs_written(rc = rs_cms_write(ctx, &rec))) return rs_fail(ctx, 671, rc);
    return 0;
  }
  if (rc == FS_RC_ONE_TOKEN || rc == FS_RC_SEVERAL) return 0;
  if (rc != 0) return rs_fail(ctx, 618, rc);
  rc = rs_cms_read(ctx, target, name, &rec);
  if (rc != 0 && rc != DBE_NOT_FOUND) return rs_fail(ctx, 620, rc);
  const bool exists = rc == 0;
  if (!stored) {
    if (!exists) return 0;
    if (rec.state() == CM_DIST_PEND) rec.set_state(CM_NONE);
  } else if (!exists) {
    rs_cms_new(ctx, target, name, CM_DISTRIBUTED, &rec);
  } else if (rec.state() == CM_NONE || rec.state() == CM_DIST_PEND) {
    rec.set_state(CM_DISTRIBUTED);
  }
  if (!rs_written(rc = rs_cms_write(ctx, &rec))) return rs_fail(ctx, 625, rc);
  return 0;
}

// An update-CM report sets or clears the distributed state as asked.
uint16_t update_cm(CO_CTX ctx, const QUEUE_ENTRY* entry, const char* target) {
  const dc_glob* name = rs_glob_at(entry, RS_PRIMARY_OFF);
  RsCms rec;
  uint16_t rc = rs_cms_read(ctx, target, name, &rec);
  if (rc == DBE_NOT_FOUND) rs_cms_new(ctx, target, name, CM_NONE, &rec);
  else if (rc != 0) return rs_fail(ctx, 655, rc);
  const bool force = rs_field<uint16_t>(entry, 1932) == kForce;
  const bool want_distributed = (rs_field<uint8_t>(entry, 1938) & 0x0F) == CM_DISTRIBUTED;
  const uint8_t s = rec.state();
  if (force) rec.set_state(want_distributed ? CM_DISTRIBUTED : CM_NONE);
  else if (want_distributed && (s == CM_NONE || s == CM_DIST_PEND)) rec.set_state(CM_DISTRIBUTED);
  else if (!want_distributed && s == CM_DISTRIBUTED) rec.set_state(CM_NONE);
  if (!rs_written(rc = rs_cms_write(ctx, &rec))) return rs_fail(ctx, 660, rc);
  return 0;
}

}  // namespace

uint16_t rs_cm_status_dist(CO_CTX ctx, const QUEUE_ENTRY* entry, const char* target, RS_HANDLE* handle) {
  // The delete name is given to the uncatalogue, which may rewrite it: work
  // on a copy of the names so the caller's entry stays as it came.
  auto copy = std::make_unique<QUEUE_ENTRY>(*entry);
  const DC_STATUS part = rs_field<DC_STATUS>(entry, RS_STATUS_OFF);
  uint16_t type = entry->type;
  const DC_NAMES& names = entry->dc_names;
  if (type == Q_TRANSFER_RPT) {
    if (names.stored_kind == DC_NAME_DONE) type = Q_STORE_RPT;
    else if (names.delete_kind == DC_NAME_DONE) type = Q_DELETE_RPT;
  }
  if (part.sense_major == kSenseBadMajor && part.sense_minor == kSenseBadMinor) return 0;
  RsLockGuard lock(ctx, handle);
  const bool stores = type == Q_STORE_RPT || type == Q_SINITIATE_RPT;
  if (names.delete_kind == DC_NAME_DONE && ((type == Q_DELETE_RPT && part.status == 0) || stores))
    if (delete_part(ctx, copy.get(), target, type) != 0) return 1;
  if (stores) return stored_part(ctx, entry, target, part.status == 0);
  if (type == Q_UPDCM_RPT) return update_cm(ctx, entry, target);
  return 0;
}

uint16_t rs_cat_file(CO_CTX ctx, const dc_glob* name, const QUEUE_ENTRY* entry) {
  const uint32_t off = cat_attr_off(entry->type);
  const uint32_t attr = off ? rs_field<uint32_t>(entry, off) : CLASS_SOFTWARE;
  char dotted[80];
  co_glob_to_dot(ctx, dotted, name);
  auto cat = std::make_unique<cat_entry>();
  std::memset(cat.get(), 0, sizeof *cat);
  uint16_t rc = co_build_catent(ctx, dotted, attr, reinterpret_cast<cat_entry_key*>(cat.get()));
  if (rc != 0) return rs_fail(ctx, 520, rc);
  auto* bytes = reinterpret_cast<uint8_t*>(cat.get());
  const uint16_t ccsid = co_get_ccsid(ctx);
  std::memcpy(bytes + kCcsidOff, &ccsid, sizeof ccsid);
  char lang[4] = {};
  co_get_lang_id(ctx, lang);
  std::memcpy(bytes + kLangOff, lang, sizeof lang);
  bytes[kSourceOff] = kSourceReport;
  bytes[kUnsolicitedOff] = static_cast<uint8_t>(entry->unsolicited & 0xFF);
  rc = fs_catalog(ctx, cat.get(), 0, 1);
  if (rc != 0) return rs_fail(ctx, 530, rc);
  return 0;
}

void rs_log_report(CO_CTX ctx, const char* req_text, const QUEUE_ENTRY* entry) {
  const DC_STATUS part = rs_res_part(entry);
  if (part.status == 4) return;
  const DC_NAMES& n = entry->dc_names;
  const dc_glob* name = n.fetch_kind != DC_NAME_NONE    ? &n.fetch_name
                        : n.stored_kind != DC_NAME_NONE ? &n.stored_name.glob
                        : n.delete_kind != DC_NAME_NONE ? &n.delete_name
                                                        : nullptr;
  char dotted[80] = {};
  if (name) co_glob_to_dot(ctx, dotted, name);
  co_log2(ctx, KVXRS011I, nullptr, CO_MSG_LOG, nullptr, "%s|%hd|%4.4hx|%4.4hx|%s", req_text,
          static_cast<short>(part.status), part.sense_major, part.sense_minor, dotted);
}
