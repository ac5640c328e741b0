// The work records of one validation and their getters: the destination's
// target configuration, the catalog entries and CM status records of the
// request's change files, and the opened change files.
//
// Slots (VL_WORK), each empty (null) or filled:
//   tgtcfg  DB_TARGET_CONFIG of the destination      "VLTGTCFG"
//   cat     cat_entry[n]   main file, corequisites    "VLCATCM"
//   cms     CM_STATUS[n]   of the destination         "VLCATCM"
//   cf      VL_CFDATA[n]   every handle open          "VLCFDATA"
// where n = 1 + vl_count_coreqs for an install or send-and-install, else 1.
//
// Invariants:
//  1. A getter reads only into an empty slot: a filled slot answers 0 at
//     once, so one validation reads each record at most once.
//  2. A getter that fails leaves its slot empty and holds nothing: a later
//     call in the same validation reads again.
//  3. A filled change-file slot has every one of its n handles open; when
//     one fails to open, those already open are closed before the getter
//     returns.
//  4. vl_free_work empties every slot; vl_validate calls it on every path.
#include <cstring>

#include "mora/cc/cc_handle.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/vl.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/sf/kvxsf.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

constexpr const char* kTagTgtcfg = "VLTGTCFG";
constexpr const char* kTagUser = "VLUSERDEF";
constexpr const char* kTagCatCm = "VLCATCM";
constexpr const char* kTagCfdata = "VLCFDATA";
constexpr uint16_t kMaxCoreqs = 6;

bool is_install(uint16_t type) { return type == Q_INSTALL_REQ || type == Q_SINSTALL_REQ; }

// Where an install keeps its corequisite names.
const uint8_t* coreq_area(const QUEUE_ENTRY* request) {
  const size_t off = request->type == Q_SINSTALL_REQ ? QE_SECOND_PART_OFF - QE_TYPE_DATA_OFF : 0;
  return request->type_data + off;
}

void release(CO_CTX ctx, void* block, const char* tag) {
  if (block) co_free_int(ctx, block, tag);
}

// Reads one keyed record by a target name into a fresh block of `size`
// bytes: shared by the target configuration and user getters.
template <class Rec>
uint32_t get_by_name(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, Rec** slot, uint32_t missing,
                     const char* tag, int32_t db_id, const std::string& name, uint32_t sense_code, uint16_t msg,
                     long mem_point, long read_point) {
  auto* rec = static_cast<Rec*>(co_malloc(ctx, sizeof(Rec), 1, tag));
  if (!rec) return vl::sys_error(ctx, mem_point, 0);
  const char* key = name.c_str();
  const uint16_t rc = db_get(ctx, db_id, 1, &key, rec, sizeof(Rec));
  if (rc == 0) {
    *slot = rec;
    return 0;
  }
  co_free_int(ctx, rec, tag);
  *sense = sense_code;
  if (rc != DBE_NOT_FOUND) return vl::sys_error(ctx, read_point, rc);
  co_log_corr(ctx, msg, "%s|%s", vl::req_text(ctx, request->type).c_str(), name.c_str());
  return missing;
}

}  // namespace

namespace vl {

const dc_glob* file_name(const QUEUE_ENTRY* request) {
  switch (request->type) {
    case QE_TYPE_FETCH: return &request->dc_names.fetch_name;
    case Q_DELETE_REQ: return &request->dc_names.delete_name;
    default: return &request->dc_names.stored_name.glob;
  }
}

dc_glob file_of(const QUEUE_ENTRY* request, uint16_t i) {
  if (i == 0) return *file_name(request);
  dc_glob g;
  std::memcpy(&g, coreq_area(request) + (i - 1) * sizeof g, sizeof g);
  return g;
}

uint16_t n_files(CO_CTX ctx, const QUEUE_ENTRY* request) { return 1 + vl_count_coreqs(ctx, request); }

// The destination's token values may lead anywhere, so the substituted
// name is confined as a name a client gives would be.
uint16_t local_name(CO_CTX ctx, const QUEUE_ENTRY* request, cat_entry* cat, std::string* path) {
  const uint16_t fs = co_get_filesys(ctx);
  char* name = fs < 8 && cat->local_names[fs][0] ? cat->local_names[fs] : cat->local_names[0];
  name[sizeof cat->local_names[0] - 1] = '\0';
  const std::string dest = vl::text(request->destination);
  const uint16_t subst = sf_token_subst(ctx, name, dest.c_str());
  *path = name;
  if (subst != 0) return subst;
  char resolved[256] = {};  // the room fs_confine_local_name fills
  if (const uint16_t rc = fs_confine_local_name(ctx, name, req_text(ctx, request->type).c_str(), resolved))
    return rc;
  *path = resolved;
  return 0;
}

std::string given_name(const QUEUE_ENTRY* request) {
  const DC_NAMES& n = request->dc_names;
  return vl::text(vl_uncat_only(request) ? n.third_file.name : n.data_file.name);
}

uint16_t request_file(CO_CTX ctx, const QUEUE_ENTRY* request, std::string* path) {
  path->clear();
  char resolved[256] = {};  // the room fs_confine_local_name fills
  const std::string given = given_name(request);
  if (const uint16_t rc = fs_confine_local_name(ctx, given.c_str(), req_text(ctx, request->type).c_str(), resolved))
    return rc;
  *path = resolved;
  return 0;
}

uint16_t read_target(CO_CTX ctx, std::string_view name, TRG_CNTL* rec) {
  const std::string n(name);
  const char* key = n.c_str();
  return db_get(ctx, DB_TRG, 1, &key, rec, sizeof *rec);
}

}  // namespace vl

VL_READ_COUNTS& vl_read_counts() {
  static VL_READ_COUNTS counts;
  return counts;
}

uint16_t vl_count_coreqs(CO_CTX, const QUEUE_ENTRY* request) {
  if (!is_install(request->type)) return 0;
  const uint8_t* area = coreq_area(request);
  uint16_t n = 0;
  while (n < kMaxCoreqs && area[n * sizeof(dc_glob)] != 0xFF) ++n;
  return n;
}

void vl_free_work(CO_CTX ctx, const QUEUE_ENTRY* request, VL_WORK* work) {
  release(ctx, work->tgtcfg, kTagTgtcfg);
  release(ctx, work->cat, kTagCatCm);
  release(ctx, work->cms, kTagCatCm);
  if (work->cf) {
    co_trc2(ctx, 2, TRC_VL, "vl_free_work", "Closing change files");
    for (uint16_t i = 0; i < vl::n_files(ctx, request); ++i) cc_close(ctx, &work->cf[i].handle);
    co_free_int(ctx, work->cf, kTagCfdata);
  }
  *work = VL_WORK{};
}

uint32_t vl_get_tgtcfg(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, DB_TARGET_CONFIG** slot,
                       uint32_t missing) {
  CO_TRACE_FUNCTION(ctx);
  if (*slot) {
    co_trc2(ctx, 1, TRC_VL, "vl_get_tgtcfg", "Target Config record already retrieved");
    return 0;
  }
  ++vl_read_counts().tgtcfg;
  return get_by_name(ctx, request, sense, slot, missing, kTagTgtcfg, DB_TRG, vl::text(request->destination),
                     VL_SENSE_NO_TARGET, KVXVL012W, 4, 5);
}

uint32_t vl_get_user_rec(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, USER_DEFINITION** slot,
                         uint32_t missing) {
  CO_TRACE_FUNCTION(ctx);
  if (*slot) return 0;
  return get_by_name(ctx, request, sense, slot, missing, kTagUser, DB_USR, vl::text(request->req_id.user),
                     VL_SENSE_ACCESS_KEY, KVXVL056E, 24, 25);
}

uint32_t vl_get_cat_or_cm(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, void** slot,
                          VL_REC_FN fn, uint32_t record_size, uint16_t log_flag, uint32_t missing) {
  CO_TRACE_FUNCTION(ctx);
  if (*slot) return 0;
  switch (request->type) {
    case Q_INSTALL_REQ: case Q_SINSTALL_REQ: case Q_REMOVE_REQ: case Q_ACCEPT_REQ: case Q_INITIATE_REQ:
    case Q_DELETE_REQ: case QE_TYPE_STORE: case QE_TYPE_FETCH: case Q_SINITIATE_REQ: case Q_UPDCM_REQ: break;
    default:
      co_trc2(ctx, 2, TRC_VL, "vl_get_cat_or_cm", "Should not be called for request type %d - set system error",
              request->type);
      return vl::sys_error(ctx, 0, request->type);
  }
  const uint16_t n = vl::n_files(ctx, request);
  auto* records = static_cast<uint8_t*>(co_malloc(ctx, n * record_size, 1, kTagCatCm));
  if (!records) return vl::sys_error(ctx, is_install(request->type) ? 1 : 2, 0);
  // Every file is looked up even after a failure, so that one call reports
  // each missing file.
  uint32_t result = 0;
  for (uint16_t i = 0; i < n; ++i) {
    const dc_glob name = vl::file_of(request, i);
    result |= fn(ctx, request, records + i * record_size, &name, sense, failing, log_flag, missing);
  }
  if (result != 0) {
    co_free_int(ctx, records, kTagCatCm);
    return result;
  }
  *slot = records;
  return 0;
}

uint32_t vl_get_cat(CO_CTX ctx, const QUEUE_ENTRY* request, void* record, const dc_glob* name, uint32_t* sense,
                    dc_glob* failing, uint16_t log_flag, uint32_t missing) {
  ++vl_read_counts().cat;
  const uint16_t rc = fs_match_name(ctx, name, static_cast<cat_entry*>(record));
  if (rc == 0) return 0;
  if (rc != FS_RC_NO_MATCH && rc != FS_RC_SEVERAL) return vl::sys_error(ctx, 3, rc);
  if (log_flag) {
    *sense = VL_SENSE_NOT_FOUND;
    vl_log_filename(ctx, KVXVL007E, *sense, failing, name, request->type);
  }
  return missing;
}

uint32_t vl_get_cm(CO_CTX ctx, const QUEUE_ENTRY* request, void* record, const dc_glob* name, uint32_t*, dc_glob*,
                   uint16_t, uint32_t) {
  ++vl_read_counts().cms;
  auto* rec = static_cast<CM_STATUS*>(record);
  const std::string dest = vl::text(request->destination);
  CMS_KEY key{dest.c_str(), name};
  const uint16_t rc = db_get(ctx, DB_CMS, 2, &key, rec, sizeof *rec);
  if (rc == 0) return 0;
  co_trc2(ctx, 2, TRC_VL, "vl_get_cm", "Failed to read CM Status - dummying up record");
  std::memset(rec, 0, sizeof *rec);
  co::bytes::field_put(rec->target, dest);
  rec->glob = *name;
  rec->data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] =
      static_cast<uint8_t>(db_get_type(ctx, name, co_find_subtree(ctx, name)));
  if (rc != DBE_NOT_FOUND) return vl::sys_error(ctx, 8, rc);
  return 0;
}

uint32_t vl_get_cfdata(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                       cat_entry** cat_slot, VL_CFDATA** cf_slot, uint32_t missing) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t rc = vl_get_cat_or_cm(ctx, request, sense, failing, reinterpret_cast<void**>(cat_slot), vl_get_cat,
                                 sizeof(cat_entry), 1, missing);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_VL, "vl_get_cfdata", "Get catalog entries failed");
    return rc;
  }
  if (*cf_slot) {
    co_trc2(ctx, 1, TRC_VL, "vl_get_cfdata", "Change File handles already retrieved - exit");
    return 0;
  }
  if (!is_install(request->type)) return vl::sys_error(ctx, 7, 0);
  const uint16_t n = vl::n_files(ctx, request);
  auto* cf = static_cast<VL_CFDATA*>(co_malloc(ctx, n * sizeof(VL_CFDATA), 1, kTagCfdata));
  if (!cf) return vl::sys_error(ctx, 6, 0);
  for (uint16_t i = 0; i < n; ++i) cf[i].handle.handle = -1;
  uint16_t opened = 0;
  for (; opened < n; ++opened) {
    const dc_glob name = vl::file_of(request, opened);
    rc = vl_get_cf(ctx, request, &cf[opened], &(*cat_slot)[opened], &name, sense, failing, opened == 0 ? 1 : 0,
                   missing);
    if (rc != 0) break;
  }
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_VL, "vl_get_cfdata", opened == 0 ? "First read failed" : "CF read failed");
    for (uint16_t i = 0; i < opened; ++i) cc_close(ctx, &cf[i].handle);
    co_free_int(ctx, cf, kTagCfdata);
    return rc;
  }
  *cf_slot = cf;
  return 0;
}

uint32_t vl_get_cf(CO_CTX ctx, const QUEUE_ENTRY* request, VL_CFDATA* entry, cat_entry* cat, const dc_glob* name,
                   uint32_t* sense, dc_glob* failing, uint16_t main_file, uint32_t missing) {
  CO_TRACE_FUNCTION(ctx);
  std::string path;
  uint16_t rc = 0;
  if (main_file && request->type == Q_SINSTALL_REQ) {
    co_trc2(ctx, 1, TRC_VL, "vl_get_cf", "Get the work file name - not the cataloged name");
    if ((rc = vl::request_file(ctx, request, &path)) != 0) {
      *sense = VL_SENSE_NOT_FOUND;
      path = vl::given_name(request);  // for the message: nothing was opened
    }
  } else if ((rc = vl::local_name(ctx, request, cat, &path)) != 0) {
    *sense = VL_SENSE_NOT_FOUND;
  }
  if (rc == 0) {
    ++vl_read_counts().cf;
    rc = cc_open(ctx, path.c_str(), CO_O_DENYWR, CC_OPEN_READ, nullptr, &entry->handle, &entry->env);
    if (rc == CC_ERR_SIGNATURE) {
      co_trc2(ctx, 1, TRC_VL, "vl_get_cf", "Try to read the CF as a QLon/2 one");
      rc = cc_open_qlon2_cf(ctx, path.c_str(), CO_O_DENYWR, CC_OPEN_READ, nullptr, &entry->handle, &entry->env);
      if (rc != 0) *sense = VL_SENSE_CF_INVALID;
    } else if (rc != 0) {
      *sense = rc == CO_RC_FILE_NOT_FOUND ? VL_SENSE_NOT_FOUND : VL_SENSE_CF_INVALID;
    }
  }
  if (rc == 0) return 0;
  vl_log_file3(ctx, KVXVL006E, rc, failing, name, path.c_str(), request->type);
  return missing;
}
