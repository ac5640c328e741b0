// The plan commands: ADDPLN and UPDPLN store a plan read from its profile
// on the server, LSPLN prints the profile of a stored plan, EXECPLN submits
// a stored plan for execution, PREQPLN writes the profile of a plan that
// handles a change file together with its prerequisite chain.
//
//   ADDPLN profile [-V]      UPDPLN profile      LSPLN name
//   EXECPLN name [-W target]... [-DL file] [-D date] [-T time] [-H] [-Q]
//       [-Y] [-V] [-L appl] [recurrence and expiry options]
//   PREQPLN name profile -RT type [-S] [-SO options] [-A options]
//
// Every plan command stops unless the session's server offers plans (bit 1
// of the plan word of its ON answer, 455). The plan library does the work;
// while it reads a profile or stores a plan its messages come through the
// message hook (qlon_bld.h) and a failure after such a message is not
// reported again.
//
// ADDPLN of a plan that is already stored asks before replacing it when
// the session may replace plans (authority bit 0x40), else refuses (246);
// a "no" keeps the stored plan and ends with 0 and no success message, as
// a "no" of IMP and UNCAT does.
//
// EXECPLN's fields of the 'SR' block (qlon_cmreq.h), beyond the common
// ones: 28 2 with -V (validate only)   228 application id   408 1, 2 held
//   412 1 priority   446 type 64   1554 the plan's global name, kind 2 at
//   1630   1952+254 disposition (1 keep, 3 delete: -Y)   1952+260 the
//   plan's classification.
#include <cstring>
#include <memory>
#include <string>

#include "cli/qlon_bld.h"
#include "cli/qlon_cfile.h"
#include "cli/qlon_cmreq.h"
#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "cli/qlon_resolve.h"
#include "cli/qlon_schedule.h"
#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_plngen.h"
#include "mora/uc/uc_plnprof.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kPlanOffered = 0x01;
constexpr uint16_t kRcNoPlans = 455, kPlanRcProfile = 294, kRcStore = 293, kPlanRcNoReplaceRight = 246;
constexpr uint16_t kRcNotPlan = 500, kRcPlanRead = 501, kPlanRcCompressed = 502, kRcProfileWrite = 64;
constexpr uint16_t kRcPriorityTimed = 290, kPlanRcNoMemory = 87, kPlanRcNotQualified = 241;
constexpr uint16_t kRcSoWithoutS = 497, kRcNoType = 496, kRcSendType = 498, kRcNoPrereq = 494;
constexpr uint16_t kRcPrereqRead = 495, kRcGenerate = 499, kRcOnBase = 8;
constexpr uint16_t kTypePlan = 64, kKindPlan = 2, kValidateOnly = 2, kKeep = 1, kDelete = 3;
constexpr uint16_t kPlanTypeInstall = 1, kTypeAuthorize = 65;
constexpr size_t kDisposition = sr::kOptions + 254, kSrPlanClass = sr::kOptions + 260;
constexpr size_t kGgName = 28, kGgLen = 104;
constexpr uint8_t kPlanBaseSystem = 1;
// Read back by the plan library with its messages saved for the caller.
constexpr uint16_t kSavedLog = 2;

constexpr int16_t kPlanAny = UC_ANY_LENGTH;
constexpr parm_table kPlanEnd{UC_PARM_END, 0, 0, 0};
constexpr parm_table kProfile{UC_PARM_MANDATORY, 255, 90, 0};
constexpr parm_table kPlanGname{UC_PARM_MANDATORY, 64, 105, 0};
const parm_table kProfileParms[] = {kProfile, kPlanEnd};
const parm_table kPlanNameParms[] = {kPlanGname, kPlanEnd};
const parm_table kPreqParms[] = {kPlanGname, kProfile, kPlanEnd};
const option_table kPlanAddOptions[] = {{"V", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};
const option_table kPlanUpdOptions[] = {{"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};
const option_table kPlanExecOptions[] = {
    {"W", 63, 54, 15, 0},      {"D", kPlanAny, 0, 0, 0},  {"DL", 255, 90, 0, 0},     {"T", kPlanAny, 0, 0, 0},
    {"H", 0, 0, 0, 0},         {"Q", 0, 0, 0, 0},         {"Y", 0, 0, 0, 0},         {"V", 0, 0, 0, 0},
    {"L", 16, 382, 0, 0},      {"RO", 0, 0, 0, 0},        {"RD", kPlanAny, 0, 0, 0}, {"RT", kPlanAny, 0, 0, 0},
    {"RM", kPlanAny, 0, 0, 0}, {"RW", kPlanAny, 0, 0, 0}, {"RS", kPlanAny, 0, 0, 0}, {"ED", kPlanAny, 0, 0, 0},
    {"ET", kPlanAny, 0, 0, 0}, {"M", kPlanAny, 0, 0, 0},  {"U", 8, 53, 0, 0},        {"P", 8, 378, 0, 0},
    {"", 0, 0, 0, 0}};
const option_table kPreqOptions[] = {
    {"RT", kPlanAny, 0, 0, 0}, {"S", 0, 0, 0, 0}, {"SO", 253, 93, 0, 0}, {"A", 253, 93, 0, 0}, {"", 0, 0, 0, 0}};

bool plans_offered(CO_CTX ctx) { return (tws_of(ctx)->server_opts & kPlanOffered) != 0; }

// A cleared plan record, emptied with uc_clear_pln when it goes.
class ClimPlan {
 public:
  explicit ClimPlan(CO_CTX ctx) : ctx_(ctx), plan_(std::make_unique<pln_summary>()) {
    std::memset(plan_.get(), 0, sizeof(pln_summary));
  }
  ~ClimPlan() { uc_clear_pln(ctx_, plan_.get()); }
  ClimPlan(const ClimPlan&) = delete;
  ClimPlan& operator=(const ClimPlan&) = delete;
  pln_summary* get() { return plan_.get(); }

 private:
  CO_CTX ctx_;
  std::unique_ptr<pln_summary> plan_;
};

// The library's code after a call under the message hook: the library's
// own message told the user why, or the command's `fallback` does.
uint16_t library_failure(CO_CTX ctx, uint16_t rc, uint16_t fallback, const char* insert) {
  if (clim_reported()) return fallback;
  return handle_uc_rc(ctx, rc, fallback, insert);
}

uint16_t addpln(CO_CTX ctx, parsed_args* args, const char* profile, uint16_t update) {
  ClimPlan plan(ctx);
  uint16_t rc = 0;
  {
    ClimLogHook hook(ctx);
    rc = uc_read_pln_prof(ctx, profile, plan.get(), clim_session(ctx), nullptr, 0, 0, 0);
  }
  if (rc != 0) {
    rc = library_failure(ctx, rc, kPlanRcProfile, profile);
    // The profile's name and the library's message say enough.
    tws_of(ctx)->show_help = 0;
    return rc;
  }
  char* validate = nullptr;
  if (update == 0 && get_option(ctx, args, "V", &validate) == 0 && validate != nullptr) {
    clim_show(ctx, KVXCL906I, {profile});
    return 0;
  }
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, dotted, &plan.get()->cat.glob);
  uint16_t cmd_rc = 0;
  // A plan catalogued under the name already is the user's to replace, as
  // one whose file alone the server keeps: the server would refuse the
  // new entry.
  if (update == 0 && uc_match_cat(ctx, clim_session(ctx), plan.get()->cat.glob) == 0) {
    if (pln_exists_cb(ctx, &cmd_rc) != 1) return cmd_rc;
    update = 1;
  }
  {
    ClimLogHook hook(ctx);
    rc = uc_write_pln(ctx, UC_ADD_ENTRY, clim_session(ctx), plan.get(), update, nullptr, 0, 0, pln_exists_cb, &cmd_rc);
  }
  if (rc != 0 && rc != UC_RC_FILE_EXISTS) return library_failure(ctx, rc, kRcStore, "");
  // Kept: without the right (246, reported by the callback) or by the
  // user's "no" (0).
  if (rc == UC_RC_FILE_EXISTS) return cmd_rc;
  clim_show(ctx, KVXCL907I, {dotted});
  return 0;
}

uint16_t run_addpln(CO_CTX ctx, int argc, char** argv, const char* name, const option_table* options,
                    uint16_t update) {
  CommandFrame cmd(ctx, name);
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kProfileParms, options); rc != 0) return cmd.finish(rc);
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return cmd.finish(rc);
  if (!plans_offered(ctx)) return cmd.finish(CLIM_ERROR(ctx, kRcNoPlans));
  ClimCallbackArgs keep(ctx, cmd.args());
  return cmd.finish(addpln(ctx, &cmd.args(), cmd.parm(0), update));
}

// The catalogued plan that `typed` names into `glob`: 0 or the reported rc.
uint16_t match_plan(CO_CTX ctx, const char* typed, dc_glob* glob, uint32_t* classification, uint16_t keep_date,
                    bool check_class) {
  dc_glob pattern;
  if (uint16_t rc = conv2int_gname(ctx, typed, &pattern); rc != 0) return rc;
  uint8_t compressed = 0;
  uint32_t cls = 0;
  if (uint16_t rc = resolve_filename(ctx, typed, &pattern, glob, &cls, nullptr, &compressed, keep_date); rc != 0)
    return rc;
  if (classification != nullptr) *classification = cls;
  if (compressed == 1) {
    char dotted[DC_GLOB_TEXT_LEN] = {};
    return CLIM_ERROR(ctx, kPlanRcCompressed, "%s", co_glob_to_dot(ctx, dotted, glob));
  }
  if (check_class && (cls & UC_PLN_CLASS) != UC_PLN_CLASS) return CLIM_ERROR(ctx, kRcNotPlan, "%s", typed);
  return 0;
}

uint16_t list_plan(CO_CTX ctx, const char* typed) {
  dc_glob glob;
  if (uint16_t rc = match_plan(ctx, typed, &glob, nullptr, 0, true); rc != 0) return rc;
  ClimPlan plan(ctx);
  if (uint16_t rc = uc_read_pln(ctx, &glob, clim_session(ctx), plan.get(), typed, nullptr, 0, 0); rc != 0)
    return handle_uc_rc(ctx, rc, kRcPlanRead, typed);
  if (uint16_t rc = uc_write_pln_prof(ctx, nullptr, plan.get(), nullptr, 0, 0, clim_session(ctx)); rc != 0)
    return handle_uc_rc(ctx, rc, kRcProfileWrite, "");
  return 0;
}

char* plan_option_of(CO_CTX ctx, parsed_args* args, const char* tag) {
  char* value = nullptr;
  return get_option(ctx, args, tag, &value) == 0 ? value : nullptr;
}

uint16_t execute_plan(CO_CTX ctx, parsed_args* args) {
  char* workstation = nullptr;
  char* dest_file = nullptr;
  if (uint16_t rc = chk_base_sys(ctx, args, &workstation, &dest_file, 0); rc != 0) return rc;
  uint8_t* sr = clim_block(ctx, Rblk::sr);
  if (sr == nullptr) return kPlanRcNoMemory;
  clim_sr_fill_common(ctx, sr, kTypePlan, 0);
  const uint16_t rc = workstation != nullptr || dest_file == nullptr
                          ? read_destlst(ctx, args, workstation, sr, 0, 0)
                          : read_filelst(ctx, dest_file, sr);
  if (rc != 0) return rc;
  bytes::store16le(sr + kDisposition, plan_option_of(ctx, args, "Y") != nullptr ? kDelete : kKeep);
  if (plan_option_of(ctx, args, "V") != nullptr) bytes::store16le(sr + RB_SR_ACTION, kValidateOnly);
  return apply_cm1(ctx, args, sr, sr + kSrPlanClass);
}

// The prerequisite chain of `typed` into a fresh area, the generated plan
// name from the server, the profile written and read back.
uint16_t generate_plan(CO_CTX ctx, const char* typed, const char* profile, char* type_text, const char* send_option,
                       const char* options) {
  std::unique_ptr<uint8_t[]> preq(new (std::nothrow) uint8_t[UC_GP_LEN]());
  if (!preq) return CLIM_ERROR(ctx, kPlanRcNoMemory);
  if (uint16_t rc = uc_get_preq(ctx, clim_session(ctx), typed, preq.get()); rc != 0)
    return handle_uc_rc(ctx, rc, kRcPrereqRead, "");
  // The chain holds the change file itself: nothing to plan without one more.
  if (bytes::load16le(preq.get() + RB_GP_COUNT) <= 1) return CLIM_ERROR(ctx, kRcNoPrereq, "%s", typed);
  uint8_t* gg = clim_block(ctx, Rblk::gg);
  if (gg == nullptr) return kPlanRcNoMemory;
  clim_fill_header(ctx, gg, RB_GEN_GLOBAL, kGgLen);
  dc_glob name;
  co_init_glob(ctx, &name);
  co_dot_to_glob(ctx, &name, "GENERATED.PLAN");
  std::memcpy(gg + kGgName, &name, sizeof name);
  issue_rbapi(ctx, gg);
  if (const auto answer = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC); answer != 0)
    return handle_rbapi_rc(ctx, answer, nullptr);
  std::memcpy(&name, gg + kGgName, sizeof name);
  char plan_name[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, plan_name, &name);
  if (uint16_t rc = uc_preq_gen_plan(ctx, preq.get(), type_text, send_option, options, typed, plan_name, profile);
      rc != 0)
    return handle_uc_rc(ctx, rc, kRcGenerate, "");
  ClimPlan check(ctx);
  if (uc_read_pln_prof(ctx, profile, check.get(), clim_session(ctx), nullptr, 0, 0, kSavedLog) != 0)
    return CLIM_ERROR(ctx, kRcGenerate, "%s", "");
  return 0;
}

uint16_t preq_plan(CO_CTX ctx, parsed_args* args) {
  const std::string typed = args->parms[0];
  const char* profile = args->parms[1];
  dc_glob glob;
  if (uint16_t rc = conv2int_gname(ctx, typed.c_str(), &glob); rc != 0) return rc;
  if (uint16_t rc = resolve_filename(ctx, typed.c_str(), &glob, &glob, nullptr, nullptr, nullptr, 1); rc != 0)
    return rc;
  // The profile is written under the name as typed; the qualified copy
  // only shows that the name can be made whole.
  char qualified[256] = {};
  bytes::field_put(qualified, sizeof qualified, profile);
  if (uint16_t rc = co_qualify_fnam(ctx, qualified); rc != 0) return handle_uc_rc(ctx, rc, kPlanRcNotQualified, "");
  char* type_text = plan_option_of(ctx, args, "RT");
  const char* send = plan_option_of(ctx, args, "S");
  const char* send_options = plan_option_of(ctx, args, "SO");
  // The generator takes an empty text for no options.
  const char* a = plan_option_of(ctx, args, "A");
  const char* options = a != nullptr ? a : "";
  if (send_options != nullptr && send == nullptr) return CLIM_ERROR(ctx, kRcSoWithoutS);
  if (send != nullptr && tws_of(ctx)->server_type == kPlanBaseSystem) return CLIM_ERROR(ctx, kRcOnBase);
  if (type_text == nullptr) return CLIM_ERROR(ctx, kRcNoType);
  const ConvKeywordEntry* table = nullptr;
  conv_get_rqtypes(ctx, 2, &table);
  uint16_t type = 0;
  if (uint16_t rc = conv2int_reqtype(ctx, type_text, table, &type); rc != 0) return rc;
  if (send != nullptr && type != kPlanTypeInstall && type != kTypeAuthorize) return CLIM_ERROR(ctx, kRcSendType);
  const char* send_option = send_options != nullptr ? send_options : send;
  return generate_plan(ctx, typed.c_str(), profile, type_text, send_option, options);
}

}  // namespace

int pln_exists_cb(CO_CTX ctx, void* handler_rc) {
  if ((tws_of(ctx)->server_flags & RB_AUTH_AUTHORIZE) == 0) {
    const uint16_t rc = CLIM_ERROR(ctx, kPlanRcNoReplaceRight);
    if (handler_rc != nullptr) *static_cast<uint16_t*>(handler_rc) = rc;
    return 0;
  }
  uint16_t answer = 0;
  get_del_confirm(ctx, KVXCLB47I, "", nullptr, &answer);
  return answer != 0 ? 1 : 0;
}

uint16_t apply_cm1(CO_CTX ctx, parsed_args* args, uint8_t* sr_block, uint8_t* classification) {
  const char* appl = plan_option_of(ctx, args, "L");
  bytes::field_put(reinterpret_cast<char*>(sr_block) + RB_SR_APPL_ID, RB_SR_APPL_ID_LEN, appl != nullptr ? appl : "CLI");
  bytes::store32le(sr_block + RB_SR_HELD, plan_option_of(ctx, args, "Q") != nullptr ? 2 : 1);
  dc_glob* plan = reinterpret_cast<dc_glob*>(sr_block + RB_SR_SLOTS[1]);
  uint32_t cls = 0;
  if (uint16_t rc = match_plan(ctx, args->parms[0], plan, &cls, 1, false); rc != 0) return rc;
  bytes::store32le(classification, cls);
  bytes::store16le(sr_block + RB_SR_SLOT_KINDS[1], kKindPlan);
  const char* date = plan_option_of(ctx, args, "D");
  const char* time = plan_option_of(ctx, args, "T");
  const bool priority = plan_option_of(ctx, args, "H") != nullptr;
  if (priority && (date != nullptr || time != nullptr)) {
    const uint16_t rc = CLIM_ERROR(ctx, kRcPriorityTimed);
    tws_of(ctx)->show_help = 0;
    return rc;
  }
  if (uint16_t rc = set_subsch_datime(ctx, sr_block, date, time); rc != 0) return rc;
  if (priority) bytes::store16le(sr_block + RB_SR_PRIORITY, 1);
  if (uint16_t rc =
          set_recproc_parms(ctx, args, sr_block, plan_option_of(ctx, args, "RD"), plan_option_of(ctx, args, "RT"),
                            plan_option_of(ctx, args, "RM"), plan_option_of(ctx, args, "RW"));
      rc != 0)
    return rc;
  issue_rbapi(ctx, sr_block);
  return clim_submitted(ctx, sr_block, static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC),
                        bytes::load16le(sr_block + RB_SR_ACTION) != kValidateOnly);
}

uint16_t cfp_addpln(CO_CTX ctx, int argc, char** argv) {
  return run_addpln(ctx, argc, argv, "cfp_addpln", kPlanAddOptions, 0);
}

uint16_t cfp_updpln(CO_CTX ctx, int argc, char** argv) {
  return run_addpln(ctx, argc, argv, "cfp_updpln", kPlanUpdOptions, 1);
}

uint16_t cfp_lspln(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lspln");
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kPlanNameParms, kPlanUpdOptions); rc != 0)
    return cmd.finish(rc);
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return cmd.finish(rc);
  if (!plans_offered(ctx)) return cmd.finish(CLIM_ERROR(ctx, kRcNoPlans));
  return cmd.finish(list_plan(ctx, cmd.parm(0)));
}

uint16_t cfp_execpln(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_execpln");
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kPlanNameParms, kPlanExecOptions); rc != 0)
    return cmd.finish(rc);
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return cmd.finish(rc);
  if (!plans_offered(ctx)) return cmd.finish(CLIM_ERROR(ctx, kRcNoPlans));
  return cmd.finish(execute_plan(ctx, &cmd.args()));
}

uint16_t cfp_preqpln(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_preqpln");
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kPreqParms, kPreqOptions); rc != 0) return cmd.finish(rc);
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return cmd.finish(rc);
  if (!plans_offered(ctx)) return cmd.finish(CLIM_ERROR(ctx, kRcNoPlans));
  return cmd.finish(preq_plan(ctx, &cmd.args()));
}
