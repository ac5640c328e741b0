// BLD and UNBLD: a change file built from its profile and catalogued on the
// server, and a change file (catalogued, or a local file with -N) turned
// back into the source files it was built from.
//
//   BLD profile [-F] [-GP]            UNBLD name [-N] [-F] [-E]
//
// The change-file library does the work. While it reads the profile and
// while it writes the change file, its own messages come back through the
// message hook of the TCB (ext_log_buffer + log_call_back): log_call_back
// shows each as KVXCL538I and sets the already-reported mark, and a failure
// after such a message is not reported a second time. The hook is set just
// around each of the two library calls and cleared on every way out (a
// guard), so later messages of the command are logged the ordinary way.
//
// When the change file is already catalogued, the library asks exists_cb,
// which asks the user (or takes -F) when the session may replace change
// files (authority bit 0x40) and refuses (KVXCL235E) otherwise.
//
// UNBLD fetches a catalogued change file into two work files (the library
// names them in the WORK AREA), reads the first, and unbuilds it from
// there; both work files are removed on every way out. The library unbuilds
// the file that the record's local name names, so the command puts the
// path it read there first.
#include <unistd.h>

#include <cstring>
#include <string>

#include "cli/qlon_bld.h"
#include "cli/qlon_cfile.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_pending.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_unbuild.h"

namespace {

constexpr uint16_t kRcNoBuildRight = 118, kRcNoUnbuildRight = 119, kRcProfile = 100, kRcReported = 101,
                   kRcWrite = 9, kRcNoReplaceRight = 246, kRcNotAdmin = 518, kRcFetch = 101, kRcUnbuild = 507;
constexpr uint16_t kModeExtended = 16, kModeNormal = 48;
constexpr uint16_t kTypeUnset = 0, kTypeGeneral = 11, kTypeProducts = 1;
// What the transfer and unbuild calls are told of the work files' lengths.
constexpr uint16_t kAnyLength = 255;

const parm_table kBldParms[] = {{UC_PARM_MANDATORY, 255, 90, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kBldOptions[] = {
    {"F", 0, 0, 0, 0}, {"GP", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0},
};
const parm_table kUnbldParms[] = {{UC_PARM_MANDATORY, 64, 105, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kUnbldOptions[] = {
    {"N", 0, 0, 0, 0}, {"F", 0, 0, 0, 0}, {"E", 0, 0, 0, 0},
    {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0},
};

// Set by log_call_back for every library message it shows: the library has
// told the user why it failed.
uint16_t already_reported = 0;

bool has_right(CO_CTX ctx, uint32_t bit) { return (tws_of(ctx)->server_flags & bit) != 0; }

uint16_t read_profile(CO_CTX ctx, const char* profile, cf_summary* cf) {
  uint16_t rc = 0;
  {
    ClimLogHook hook(ctx);
    rc = uc_read_prof(ctx, profile, cf, clim_session(ctx), nullptr, 0, 0);
  }
  if (rc == 0) return 0;
  if (already_reported) return kRcReported;
  rc = handle_uc_rc(ctx, rc, kRcProfile, profile);
  // The profile's name says enough; the command's syntax would not help.
  tws_of(ctx)->show_help = 0;
  return rc;
}

uint16_t write_change_file(CO_CTX ctx, cf_summary* cf) {
  // A new hook clears the mark: a warning of the profile read must not hide
  // a failure of the write.
  uint16_t cmd_rc = 0, rc = 0;
  {
    ClimLogHook hook(ctx);
    rc = uc_write_cf(ctx, UC_ADD_ENTRY, clim_session(ctx), cf, nullptr, 0, 0, exists_cb, &cmd_rc);
  }
  if (rc == 0 || rc == UC_RC_FILE_EXISTS) return rc;
  return already_reported ? kRcWrite : handle_uc_rc(ctx, rc, kRcWrite, "");
}

uint16_t build(CO_CTX ctx, CommandFrame& cmd) {
  if (!has_right(ctx, RB_AUTH_PREP_BUILD)) return CLIM_ERROR(ctx, kRcNoBuildRight);
  ClimChangeFile cf(ctx);
  if (uint16_t rc = read_profile(ctx, cmd.parm(0), cf.get()); rc != 0) return rc;
  bld_settle_type(ctx, cf.get(), cmd.option("GP") != nullptr);
  char dotted[80];
  co_glob_to_dot(ctx, dotted, &cf->envelope.global_name);
  if (uint16_t rc = write_change_file(ctx, cf.get()); rc != 0) return rc;
  clim_show(ctx, KVXCL787I, {dotted});
  return 0;
}

// The two work files of a fetch, removed when they go (a name never made
// stays empty and is passed over).
class WorkFiles {
 public:
  explicit WorkFiles(CO_CTX ctx) : ctx_(ctx) {}
  ~WorkFiles() {
    for (const char* name : {first, second})
      if (name[0] != '\0' && co_remove(ctx_, name, 0) != 0) CL_TRC(ctx_, 3, "cfp_unbld", "%s not removed", name);
  }
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;
  char first[UC_WORK_NAME_LEN] = "";
  char second[UC_WORK_NAME_LEN] = "";

 private:
  CO_CTX ctx_;
};

// The change file to unbuild into `cf`, from the work files or the local
// file; `shown` gets its name for the closing message.
uint16_t read_for_unbuild(CO_CTX ctx, const char* typed, bool local, uint16_t mode, WorkFiles& work,
                          cf_summary* cf, std::string& shown) {
  const char* path = typed;
  if (!local) {
    dc_glob glob;
    if (uint16_t rc = clim_match_cf(ctx, typed, &glob, false); rc != 0) return rc;
    uint16_t length = kAnyLength;
    if (uint16_t rc = uc_get_all_cf(ctx, &glob, clim_session(ctx), work.first, work.second, mode, &length); rc != 0)
      return handle_uc_rc(ctx, rc, kRcFetch, typed);
    char dotted[80];
    shown = co_glob_to_dot(ctx, dotted, &glob);
    path = work.first;
  } else {
    shown = typed;
  }
  if (uint16_t rc = uc_read_local(ctx, path, cf, 1, typed, nullptr, 0, 0); rc != 0)
    return handle_uc_rc(ctx, rc, kRcFetch, typed);
  // A change file stored in two parts is not unbuilt from the server.
  if (!local && cf->envelope.split_flag != 0) return handle_uc_rc(ctx, 0, kRcUnbuild, typed);
  co::bytes::field_put(cf->envelope.local_name, path);
  co_qualify_fnam(ctx, cf->envelope.local_name);
  return 0;
}

uint16_t unbuild(CO_CTX ctx, CommandFrame& cmd) {
  const char* typed = cmd.parm(0);
  const bool local = cmd.option("N") != nullptr;
  const uint16_t force = cmd.option("F") != nullptr ? 1 : 0;
  const uint16_t mode = cmd.option("E") != nullptr ? kModeExtended : kModeNormal;
  if (mode == kModeExtended) {
    char user[16] = "";
    if (co_get_os_user(ctx, user) != 0 || !co_is_os_admin(user)) return CLIM_ERROR(ctx, kRcNotAdmin, "%s", user);
  }
  if (!has_right(ctx, RB_AUTH_PREP_BUILD)) return CLIM_ERROR(ctx, kRcNoUnbuildRight);
  WorkFiles work(ctx);
  ClimChangeFile cf(ctx);
  std::string shown;
  if (uint16_t rc = read_for_unbuild(ctx, typed, local, mode, work, cf.get(), shown); rc != 0) return rc;
  uint16_t length = kAnyLength;
  if (uint16_t rc = uc_unbld(ctx, cf.get(), force, mode, &length, 0, 0, 0); rc != 0)
    return handle_uc_rc(ctx, rc, kRcUnbuild, typed);
  clim_show(ctx, KVXCLD47I, {shown});
  return 0;
}

}  // namespace

ClimLogHook::ClimLogHook(CO_CTX ctx) : tcb_(co_tcb(ctx)) {
  already_reported = 0;
  buffer_[0] = '\0';
  tcb_->ext_log_buffer = buffer_;
  tcb_->log_call_back = log_call_back;
}

ClimLogHook::~ClimLogHook() {
  tcb_->ext_log_buffer = nullptr;
  tcb_->log_call_back = nullptr;
}

bool clim_reported() { return already_reported != 0; }

void log_call_back(CO_CTX ctx) {
  const char* text = co_tcb(ctx)->ext_log_buffer;
  clim_show(ctx, KVXCL538I, {text != nullptr ? text : ""});
  already_reported = 1;
}

int exists_cb(CO_CTX ctx, void* /*handler_rc*/) {
  if (!has_right(ctx, RB_AUTH_AUTHORIZE)) {
    CLIM_ERROR(ctx, kRcNoReplaceRight);
    return 0;
  }
  const char* force = nullptr;
  if (const parsed_args* args = tws_of(ctx)->cb_args; args != nullptr)
    for (uint16_t i = 0; i < args->option_count; ++i)
      if (std::strcmp(args->options[i].tag, "F") == 0) force = args->options[i].value;
  uint16_t answer = 0;
  get_del_confirm(ctx, KVXCL784I, "", force, &answer);
  return answer != 0 ? 1 : 0;
}

void bld_settle_type(CO_CTX ctx, cf_summary* cf, bool get_products) {
  CF_ENVELOPE& env = cf->envelope;
  if (env.cftype == kTypeUnset) {
    env.cftype = kTypeGeneral;
    uc_set_class_cft(ctx, env.cftype, &env.classification);
  }
  if (!get_products) return;
  if (env.cftype != kTypeProducts) {
    clim_show(ctx, KVXCLA47W, {});
    return;
  }
  if (cf->products.first == nullptr) co::bytes::store16le(cf->work_area + kBldAutoGetAt, 1);
}

uint16_t cfp_bld(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_bld");
  if (uint16_t rc = cmd.start(argc, argv, kBldParms, kBldOptions); rc != 0) return cmd.finish(rc);
  ClimCallbackArgs keep(ctx, cmd.args());
  return cmd.finish(build(ctx, cmd));
}

uint16_t cfp_unbld(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_unbld");
  if (uint16_t rc = cmd.start(argc, argv, kUnbldParms, kUnbldOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(unbuild(ctx, cmd));
}
