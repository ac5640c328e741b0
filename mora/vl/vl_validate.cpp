// The validation entry points: vl_validate runs the checks its caller
// selects in one fixed order and stops at the first that refuses;
// vl_check_function adjusts the selection for a destination of this server
// or of another one; vl_validate_gen validates a request given in the
// compact generic record.
//
// Invariant: every work record that a check fetched is released before
// vl_validate returns, whichever check ended the run.
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_trgtab.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

struct Args {
  QUEUE_ENTRY* request;
  uint32_t* sense;
  dc_glob* failing;
  uint32_t user_tak;
  uint32_t user_dak;
  const char* file_dest;
  VL_WORK* work;
  uint32_t flags;
};

using CheckFn = uint32_t (*)(CO_CTX ctx, const Args& a, uint32_t flag);

struct Step {
  uint32_t flag;
  CheckFn check;
  const char* failure;
};

uint32_t targets(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_targets(ctx, a.request, a.sense, a.work, a.file_dest);
}
uint32_t target_keys(CO_CTX ctx, const Args& a, uint32_t flag) {
  return vl_chk_trgt_ak(ctx, a.request, a.sense, a.user_tak, a.work, flag, a.file_dest);
}
uint32_t data_keys(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_data_ak(ctx, a.request, a.sense, a.failing, a.user_dak, a.work);
}
uint32_t target_types(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_trgt_typs(ctx, a.request, a.sense, a.work, a.file_dest);
}
uint32_t focal_point(CO_CTX ctx, const Args& a, uint32_t) { return vl_chk_fcl_pnt(ctx, a.request, a.sense); }
uint32_t cm_gfn(CO_CTX ctx, const Args& a, uint32_t) { return vl_chk_cm_gfn(ctx, a.request, a.sense, a.failing); }
uint32_t cataloged(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_cataloged(ctx, a.request, a.sense, a.failing, a.work);
}
uint32_t compressed(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_compressd(ctx, a.request, a.sense, a.failing, a.work);
}
uint32_t file_exists(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_file_exst(ctx, a.request, a.sense, a.failing, a.work);
}
uint32_t file_class(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_file_clss(ctx, a.request, a.sense, a.failing, a.work);
}
uint32_t date_time(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_date_time(ctx, a.request, a.sense, a.failing);
}
uint32_t special_tokens(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_spcl_tkns(ctx, a.request, a.sense, a.failing, a.work, a.file_dest);
}
uint32_t cm_status(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_cm_status(ctx, a.request, a.sense, a.failing, a.work);
}
uint32_t verify_cm(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_chkcm(ctx, a.request, a.file_dest, a.failing, a.sense);
}
uint32_t file_sign(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_file_sign(ctx, a.request, a.sense, a.failing, &a.work->cat, &a.work->cf);
}
uint32_t cf_flags(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_cf_flags(ctx, a.request, a.sense, a.failing, &a.work->tgtcfg, &a.work->cat, &a.work->cf);
}
uint32_t history_reset(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_hstry_rst(ctx, a.request, a.sense, a.failing, &a.work->cat, &a.work->cf);
}
uint32_t prereqs(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_prerqsts(ctx, a.request, a.sense, a.failing, &a.work->tgtcfg, &a.work->cat, &a.work->cf);
}
uint32_t remote_dirs(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_exp_rdir(ctx, a.request, a.sense, a.failing, &a.work->tgtcfg, &a.work->cat, &a.work->cf);
}
uint32_t server_repository(CO_CTX ctx, const Args& a, uint32_t) {
  return vl_chk_exp_srv_repos(ctx, a.request, &a.work->cat, a.failing, a.sense);
}
// With the remote-directory check selected too, the sections' directories
// are exported as well.
uint32_t dynamic_sections(CO_CTX ctx, const Args& a, uint32_t) {
  const uint16_t export_mode = (a.flags & VL_CHK_RDIR) ? 1 : 0;
  return vl_chk_dyn_section(ctx, a.request, a.sense, a.failing, &a.work->tgtcfg, &a.work->cat, &a.work->cf,
                            export_mode);
}
uint32_t target_auth(CO_CTX ctx, const Args& a, uint32_t flag) {
  return vl_chk_trgt_auth(ctx, a.request, a.sense, a.failing, a.work, flag);
}

// The order of the checks.
constexpr Step kSteps[] = {
    {VL_CHK_TARGETS, targets, "Target check failed"},
    {VL_CHK_TRGT_AK, target_keys, "Target access key check failed"},
    {VL_CHK_SRC_TRGT_AK, target_keys, "Source target access key check failed"},
    {VL_CHK_DATA_AK, data_keys, "Data access key check failed"},
    {VL_CHK_TRGT_TYPES, target_types, "Target type check failed"},
    {VL_CHK_FOCAL_PNT, focal_point, "Focal point check failed"},
    {VL_CHK_CM_GFN, cm_gfn, "CM global name check failed"},
    {VL_CHK_CATALOGED, cataloged, "Catalog check failed"},
    {VL_CHK_COMPRESSED, compressed, "Compression check failed"},
    {VL_CHK_FILE_EXST, file_exists, "File existence check failed"},
    {VL_CHK_FILE_SIGN, file_sign, "File signature check failed"},
    {VL_CHK_FILE_CLSS, file_class, "File classification check failed"},
    {VL_CHK_DATE_TIME, date_time, "Date and time check failed"},
    {VL_CHK_SPCL_TKNS, special_tokens, "Special token check failed"},
    {VL_CHK_CF_FLAGS, cf_flags, "Change file flag check failed"},
    {VL_CHK_CM_STATUS, cm_status, "CM status check failed"},
    {VL_CHK_TRGT_AUTH, target_auth, "Target authorization check failed"},
    {VL_CHK_CF_AUTH, target_auth, "Change file authorization check failed"},
    {VL_CHK_PREREQS, prereqs, "Prerequisite check failed"},
    {VL_CHK_RDIR, remote_dirs, "Remote directory check failed"},
    {VL_CHK_HSTRY_RST, history_reset, "History reset check failed"},
    {VL_CHK_VERIFY_CM, verify_cm, "Verify CM check failed"},
    {VL_CHK_DYN_SECTION, dynamic_sections, "Dynamic section check failed"},
    {VL_CHK_EXP_SRV_REPOS, server_repository, "Server repository export failed"},
};

// A destination served by this server gets the checks of its local change
// file and leaves the target authorization to the change-file one; one of
// another server loses the checks that read the change file's contents.
constexpr uint32_t kLocalAdds = VL_CHK_FILE_EXST | VL_CHK_FILE_SIGN | VL_CHK_COMPRESSED;
constexpr uint32_t kRemoteDrops =
    VL_CHK_PREREQS | VL_CHK_HSTRY_RST | VL_CHK_CF_AUTH | VL_CHK_CF_FLAGS | VL_CHK_DYN_SECTION;

template <size_t N>
void terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

// Every name that a check may read ends in a NUL, whatever the generic
// record held.
void terminate_names(QUEUE_ENTRY* q) {
  DC_NAMES& n = q->dc_names;
  for (DC_FILE* f : {&n.data_file, &n.int_source_file, &n.third_file}) terminate(f->name);
  for (dc_glob* g : {&n.fetch_name, &n.stored_name.glob, &n.delete_name, &n.fourth_name.glob}) terminate(g->text);
  for (size_t off : {size_t{0}, QE_SECOND_PART_OFF - QE_TYPE_DATA_OFF})
    for (size_t i = 0; i < 6; ++i)
      q->type_data[off + i * sizeof(dc_glob) + offsetof(dc_glob, text) + DC_GLOB_TEXT_LEN - 1] = '\0';
  terminate(q->req_id.user);
  terminate(q->originator);
  terminate(q->destination);
  terminate(q->source);
}

// The failures after which the exporting check has taken its exports back.
bool exports_undone(uint32_t sense) {
  return sense == VL_SENSE_EXPORT_MISSING || sense == VL_SENSE_EXPORT_FAILED || sense == VL_SENSE_UNEXPORT;
}

}  // namespace

uint32_t vl_validate(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, uint32_t flags,
                     uint32_t user_tak, uint32_t user_dak, const char* file_dest) {
  CO_TRACE_FUNCTION(ctx);
  vl_ver_reg(ctx);
  *sense = 0;
  co_init_glob(ctx, failing);
  VL_WORK work;
  const Args args{request, sense, failing, user_tak, user_dak, file_dest, &work, flags};
  uint32_t result = 0;
  for (const Step& step : kSteps) {
    if (!(flags & step.flag)) continue;
    result = step.check(ctx, args, step.flag);
    if (result != 0) {
      co_trc2(ctx, 2, TRC_VL, "vl_validate", "%s", step.failure);
      co_trc2(ctx, 2, TRC_VL, "vl_validate", "<><><><><> QUITTING");
      break;
    }
  }
  if (result == 0) co_trc2(ctx, 1, TRC_VL, "vl_validate", "server repos exported or not defined");
  // A refused request keeps no export: the checks that export undo their
  // own failures, every other refusal after them is undone here (only a
  // request that the export checks may extend lies in a buffer that holds
  // the vector of its exports).
  if (result != 0 && (flags & (VL_CHK_RDIR | VL_CHK_EXP_SRV_REPOS)) && !exports_undone(*sense)) {
    uint32_t unexported = 0;
    vl_unexport(ctx, request, &unexported);
  }
  vl_free_work(ctx, request, &work);
  return result;
}

uint16_t vl_check_function(CO_CTX ctx, QUEUE_ENTRY* request, int16_t remote, uint32_t flags, uint32_t user_tak,
                           uint32_t user_dak, const char* file_dest) {
  CO_TRACE_FUNCTION(ctx);
  vl_ver_reg(ctx);
  char server[DB_TRG_NAME_LEN] = {};
  const std::string dest = vl::text(request->destination);
  const uint16_t rc = db_get_srv(ctx, dest.c_str(), server);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_VL, "vl_check_function", " db_get_srv rc = %hx", rc);
    return co_trc_fn_.ret(0);
  }
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  const bool local = vl::text(server) == co::bytes::field_get(cfg->name) && remote == 0;
  flags = local ? (flags & ~VL_CHK_TRGT_AUTH) | kLocalAdds : flags & ~kRemoteDrops;
  uint32_t sense = 0;
  dc_glob failing;
  if (vl_validate(ctx, request, &sense, &failing, flags, user_tak, user_dak, file_dest) != 0) {
    co_trc2(ctx, 2, TRC_VL, "vl_check_function", "error during the validation");
    return co_trc_fn_.ret(0);
  }
  return co_trc_fn_.ret(1);
}

uint32_t vl_validate_gen(CO_CTX ctx, const VL_GEN_REC* gen, uint32_t* sense, dc_glob* failing, uint32_t flags,
                         uint32_t user_tak, uint32_t user_dak, const char* file_dest) {
  CO_TRACE_FUNCTION(ctx);
  vl_ver_reg(ctx);
  if (flags & ~VL_GEN_ALLOWED) {
    co_trc2(ctx, 2, TRC_VL, "vl_validate_gen", "Invalid checks specified %lx", static_cast<unsigned long>(flags));
    return vl::sys_error(ctx, 26, flags) | flags;
  }
  // The request as the generic form describes it; what the form does not
  // give keeps the fill pattern.
  std::vector<uint8_t> buf(QE_EMPTY_LEN, 0xA5);
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  std::memcpy(&q->dc_names, &gen->names, sizeof q->dc_names);
  std::memcpy(buf.data() + offsetof(QUEUE_ENTRY, exec_time_wnd), gen->schedule, sizeof gen->schedule);
  q->flags = gen->flags;
  q->type = gen->type;
  std::memcpy(q->type_data, gen->type_data, sizeof q->type_data);
  std::memcpy(q->source, gen->source, sizeof q->source);
  std::memset(q->req_id.user, 0, sizeof q->req_id.user);
  co_get_user(ctx, q->req_id.user);
  co_get_target(ctx, q->originator, nullptr);
  std::memset(q->destination, 0, sizeof q->destination);
  if (q->type == QE_TYPE_FETCH) {
    std::memcpy(q->originator, q->source, sizeof q->source);
    std::memcpy(q->destination, q->source, sizeof q->source);
  }
  terminate_names(q);
  co_trc2(ctx, 1, TRC_VL, "vl_validate_gen", "originator %s", q->originator);
  co_trc2(ctx, 1, TRC_VL, "vl_validate_gen", "source %s", q->source);
  return vl_validate(ctx, q, sense, failing, flags, user_tak, user_dak, file_dest);
}
