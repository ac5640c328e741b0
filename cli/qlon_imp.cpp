// IMP and EXP: a change file or plan file between the local disk and the
// server's catalog and repository.
//
//   IMP file-name [-O type] [-F] [-N] [-U user] [-P password]
//   EXP global-name file-name [-O type] [-F] [-U user] [-P password]
//
// IMP reads the file's own description, catalogues it ('AC', entry marked
// imported), catalogues its products, stores the file and commits the
// entry. On the server the entry passes through three states:
//
//   catalogued --store--> stored --commit--> committed
//        |                  |
//        +--store fails-----+--> uncatalogued ('DC', the file left alone)
//
// A failed commit leaves the entry catalogued and the file stored.
// A global name catalogued already (0x5050: a change file imported into
// the server it was exported from) is replaced as a stored file is, with
// the right and a yes: the old entry gives way to the new one
// (uc_swap_cat), and a failed store puts it back (uc_swap_back).
// On a disconnected mobile client (server type 7) the repository is this
// machine's own disk: the file is copied to the entry's local name, which
// must resolve inside the local file area (FILE PATH) with no link leading
// out; with -N it is catalogued where it lies and nothing is copied.
//
// EXP fetches the stored file of one catalogued entry into a temporary file
// beside the output and renames it over the output only when the whole
// file has arrived, so a failed fetch leaves the old output as it was.
//
// 'AC' block (2500 bytes, the cache's "rblk_ac"): 0 header (code, length,
// session at 8, byte 27 = 0), 28 overwrite check u16 (1 refuse an existing
// entry with 0x5024, 0 replace), 32 cat_entry (2464), 2496 u16 = 1.
#include <cstring>
#include <memory>
#include <string>

#include "cli/qlon_cmreq.h"
#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "cli/qlon_resolve.h"
#include "mora/cc/cc_format.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/elist.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/object.h"
#include "mora/co/sysquery.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_rc.h"
#include "mora/fs/kvxfs.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "mora/sf/kvxsf.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_pending.h"
#include "mora/uc/uc_plnfile.h"
#include "platform/file_replace.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kRcCopyCf = 9, kRcNoOutput = 38, kRcUnreadable = 40, kImpRcNoBuildRight = 118, kRcNoSubtree = 213,
                   kRcNotStored = 240, kRcNoReplaceCf = 246, kRcNotWritable = 273, kRcCopyPlan = 293,
                   kRcNoReplacePlan = 395, kRcNotAPlan = 396, kRcOnlyMobile = 589;
constexpr uint16_t kEntryExists = 0x5024;
constexpr uint32_t kPlanClass = 0x00801050;
constexpr uint8_t kMobileType = 7, kImpNoSubtree = 255;
constexpr uint16_t kAcCheck = 28, kImpAcEntry = 32, kAcTail = 2496, kAcLen = 2500;

const parm_table kImpParms[] = {{UC_PARM_MANDATORY, 255, 90, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kImpOptions[] = {{"O", 1, 397, 0, 0}, {"F", 0, 0, 0, 0}, {"N", 0, 0, 0, 0},
                                    {"U", 8, 53, 0, 0},  {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};
const parm_table kExpParms[] = {
    {UC_PARM_MANDATORY, 64, 105, 0}, {UC_PARM_MANDATORY, 255, 90, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kExpOptions[] = {{"O", 1, 397, 0, 0}, {"F", 0, 0, 0, 0}, {"U", 8, 53, 0, 0},
                                    {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

const uint8_t* imp_session_of(CO_CTX ctx) { return reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle); }

// The kind of file -O names (a change file without it): 0 or rc 397.
uint16_t file_kind(CO_CTX ctx, CommandFrame& cmd, uint32_t* kind) {
  char* typed = cmd.option("O");
  char change_file[] = "C";
  return conv2int_typeimp(ctx, typed != nullptr ? typed : change_file, kind);
}

// What IMP knows of the file it imports; the product list is released
// whatever way the command ends.
struct Import {
  explicit Import(CO_CTX c) : ctx(c) {}
  ~Import() { uc_products_free(ctx, &products); }
  Import(const Import&) = delete;
  Import& operator=(const Import&) = delete;

  CO_CTX ctx;
  bool plan = false;
  const char* file = nullptr;
  std::unique_ptr<CF_ENVELOPE> envelope = std::make_unique<CF_ENVELOPE>();
  DC_LIST products{};
  cat_entry entry{};
  // The entry that the new one replaced (0x5050), put back when the store
  // fails.
  std::unique_ptr<cat_entry> replaced;
};

// The entry of a change file (its envelope mapped) with its products, or
// the catalog entry that a plan file's envelope carries.
uint16_t describe(CO_CTX ctx, Import& imp) {
  if (imp.plan) {
    auto plan = std::make_unique<pln_summary>();
    std::memset(plan.get(), 0, sizeof *plan);
    if (uint16_t rc = uc_read_pln_env(ctx, imp.file, plan.get()); rc != 0)
      return handle_uc_rc(ctx, rc, kRcUnreadable, imp.file);
    imp.entry = plan->cat;
    return 0;
  }
  uint16_t rc = uc_read_env(ctx, imp.file, imp.envelope.get());
  if (rc == 0) rc = uc_read_prd(ctx, imp.file, &imp.products);
  if (rc == 0) rc = uc_map_cf_cat(ctx, &imp.entry, &imp.envelope->global_name, 1);
  return rc == 0 ? 0 : handle_uc_rc(ctx, rc, kRcUnreadable, imp.file);
}

// Sends the entry in a cleared 'AC' block: the server's code.
uint16_t send_entry(CO_CTX ctx, const cat_entry& entry, uint16_t check) {
  uint8_t* ac = clim_block(ctx, Rblk::ac);
  if (ac == nullptr) return 87;
  clim_fill_header(ctx, ac, rb_code('A', 'C'), kAcLen);
  bytes::store16le(ac + kAcCheck, check);
  std::memcpy(ac + kImpAcEntry, &entry, sizeof entry);
  bytes::store16le(ac + kAcTail, 1);
  issue_rbapi(ctx, ac);
  return static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
}

// The server holds a file under the new entry's name already (0x5024), or
// an entry of its global name (0x5050, `sent`): it is replaced with the
// right and a yes (or -F). 0 when replaced, kDeclined when the user said
// no, else the reported rc.
constexpr uint16_t kDeclined = 0xFFFF;
uint16_t replace_entry(CO_CTX ctx, CommandFrame& cmd, Import& imp, uint16_t sent) {
  TWS* tws = tws_of(ctx);
  if ((tws->server_flags & RB_AUTH_AUTHORIZE) == 0)
    return CLIM_ERROR(ctx, imp.plan ? kRcNoReplacePlan : kRcNoReplaceCf);
  uint16_t answer = 0;
  get_del_confirm(ctx, tws->server_type == kMobileType ? KVXCLE80I : KVXCL784I, "", cmd.option("F"), &answer);
  if (answer != 1) return kDeclined;
  uint16_t rc = 0;
  if (sent == FS_RC_EXISTS) {
    auto old = std::make_unique<cat_entry>();
    rc = uc_swap_cat(ctx, imp_session_of(ctx), &imp.entry, old.get());
    if (rc == 0) imp.replaced = std::move(old);
  } else {
    rc = send_entry(ctx, imp.entry, 0);
  }
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

// Takes out the entry of a failed store; an entry it replaced goes back.
void undo_entry(CO_CTX ctx, const Import& imp) {
  if (imp.replaced)
    uc_swap_back(ctx, imp_session_of(ctx), *imp.replaced);
  else
    do_uncat(ctx, imp_session_of(ctx), &imp.entry.glob);
}

uint16_t catalogue_products(CO_CTX ctx, const Import& imp) {
  if (imp.plan || imp.products.first == nullptr) return 0;
  const uint16_t rc = uc_cat_products(ctx, imp_session_of(ctx), &imp.envelope->global_name, &imp.products);
  if (rc == 0 || rc == DBE_REPLACED || rc == FS_RC_EXISTS) return 0;
  return handle_uc_rc(ctx, rc, kRcUnreadable, imp.file);
}

std::string work_area(CO_CTX ctx) {
  std::string dir = static_cast<const BN_CFG*>(co_croca(ctx, 1))->work_area;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The entry's local name for this machine's file system.
char* own_local_name(CO_CTX ctx, cat_entry& entry) {
  const uint16_t filesys = co_get_filesys(ctx);
  return entry.local_names[filesys < 8 ? filesys : 0];
}

// A disconnected mobile client stores the file itself, under the entry's
// local name for this file system (file system 0's when that is empty)
// with its tokens substituted. The name comes from the imported file, so
// it must stay inside the local file area: resolved, links followed.
// A name that leads out is `refused` (the copy fails as such, whatever
// the code of the check).
uint16_t copy_locally(CO_CTX ctx, Import& imp, bool& refused) {
  const char* own = own_local_name(ctx, imp.entry);
  char target[256] = {};
  bytes::field_put(target, sizeof target, bytes::field_get(own[0] != '\0' ? own : imp.entry.local_names[0], 256));
  if (uint16_t rc = sf_token_subst(ctx, target, nullptr); rc != 0) return rc;
  char area[256] = {};
  co_get_qlon_path(ctx, area, nullptr);
  refused = target[0] == '\0' || co_check_beneath(ctx, area, target) != 0;
  if (refused) return CO_RC_ACCESS_DENIED;
  return co_copy_obj(ctx, imp.file, target, work_area(ctx).c_str());
}

uint16_t store_file(CO_CTX ctx, bool local_only, Import& imp, bool& refused) {
  if (local_only) return 0;
  if (tws_of(ctx)->server_type == kMobileType) return copy_locally(ctx, imp, refused);
  const dc_glob* name = imp.plan ? &imp.entry.glob : &imp.envelope->global_name;
  return uc_put_file(ctx, imp_session_of(ctx), imp.file, name, nullptr, nullptr, 0, 0);
}

uint16_t import_file(CO_CTX ctx, CommandFrame& cmd, bool local_only) {
  TWS* tws = tws_of(ctx);
  if (clim_block(ctx, Rblk::ac) == nullptr) return 87;
  if ((tws->server_flags & RB_AUTH_PREP_BUILD) == 0) return CLIM_ERROR(ctx, kImpRcNoBuildRight);
  uint32_t kind = 0;
  if (uint16_t rc = file_kind(ctx, cmd, &kind); rc != 0) return rc;
  Import imp(ctx);
  imp.plan = kind == kPlanClass;
  imp.file = cmd.parm(0);
  if (uint16_t rc = describe(ctx, imp); rc != 0) return rc;
  if (local_only) bytes::field_put(own_local_name(ctx, imp.entry), 256, imp.file);
  imp.entry.not_committed = 1;
  const uint16_t sent = send_entry(ctx, imp.entry, local_only ? 0 : 1);
  if (sent == kEntryExists || sent == FS_RC_EXISTS) {
    if (uint16_t rc = replace_entry(ctx, cmd, imp, sent); rc != 0) return rc == kDeclined ? 0 : rc;
  } else if (sent != 0) {
    return handle_rbapi_rc(ctx, sent, nullptr);
  }
  if (uint16_t rc = catalogue_products(ctx, imp); rc != 0) {
    // A replacement's entry would stand for a file that was never stored.
    if (imp.replaced) undo_entry(ctx, imp);
    return rc;
  }
  bool refused = false;
  if (uint16_t rc = store_file(ctx, local_only, imp, refused); rc != 0) {
    const uint16_t failed = imp.plan ? kRcCopyPlan : kRcCopyCf;
    const uint16_t reported = refused ? CLIM_ERROR(ctx, failed, "%s", "") : handle_uc_rc(ctx, rc, failed, "");
    undo_entry(ctx, imp);
    return reported;
  }
  // The name as the server catalogued it (its answer to the last 'AC'; a
  // replaced entry's name is the one the server held).
  dc_glob catalogued;
  if (imp.replaced)
    catalogued = imp.replaced->glob;
  else
    std::memcpy(&catalogued, clim_block(ctx, Rblk::ac) + kImpAcEntry, sizeof catalogued);
  const uint16_t rc = uc_cat_commit(ctx, imp_session_of(ctx), &catalogued);
  if (rc == 0 || rc == DBE_REPLACED || rc == FS_RC_EXISTS) return 0;
  return handle_uc_rc(ctx, rc, kRcUnreadable, imp.file);
}

// Whether the output may be written: 0 (go on), kDeclined, or the rc.
uint16_t probe_output(CO_CTX ctx, CommandFrame& cmd, const char* file) {
  int32_t handle = -1;
  const uint16_t rc = co_open(ctx, file, CO_O_WRONLY | CO_O_CREAT | CO_O_EXCL | CO_O_QUIET, &handle);
  if (rc == 0) {
    co_close(ctx, handle);
    co_remove(ctx, file, 0);
    return 0;
  }
  if (rc != CO_RC_FILE_EXISTS) return CLIM_ERROR(ctx, kRcNoOutput, "%s", file);
  if (co_usr_wrt_access(ctx, nullptr, file) != 1) return CLIM_ERROR(ctx, kRcNotWritable, "%s", file);
  uint16_t answer = 0;
  get_del_confirm(ctx, KVXCL573I, file, cmd.option("F"), &answer);
  return answer == 1 ? 0 : kDeclined;
}

uint16_t export_file(CO_CTX ctx, CommandFrame& cmd) {
  if ((tws_of(ctx)->server_flags & RB_AUTH_PREP_BUILD) == 0) return CLIM_ERROR(ctx, kImpRcNoBuildRight);
  uint32_t kind = 0;
  if (uint16_t rc = file_kind(ctx, cmd, &kind); rc != 0) return rc;
  const char* typed = cmd.parm(0);
  const char* file = cmd.parm(1);
  dc_glob pattern{}, name{};
  if (uint16_t rc = conv2int_gname(ctx, typed, &pattern); rc != 0) return rc;
  uint32_t classification = 0;
  uint8_t subtree = 0;
  if (uint16_t rc = resolve_filename(ctx, typed, &pattern, &name, &classification, &subtree, nullptr, 0); rc != 0)
    return rc;
  if (kind == kPlanClass) {
    if ((classification & kPlanClass) != kPlanClass) return CLIM_ERROR(ctx, kRcNotAPlan, "%s", typed);
  } else if (subtree == kImpNoSubtree) {
    return CLIM_ERROR(ctx, kRcNoSubtree, "%s", typed);
  }
  if (uint16_t rc = probe_output(ctx, cmd, file); rc != 0) return rc == kDeclined ? 0 : rc;
  // The old output stays whole until the new one is complete on disk.
  plat::FileReplace replace(file);
  uint16_t rc = uc_get_file(ctx, imp_session_of(ctx), &name, nullptr, replace.temp().c_str());
  if (rc == CO_RC_FILE_NOT_FOUND) return CLIM_ERROR(ctx, kRcNotStored, "%s", typed);
  if (rc == 0) rc = co_commit_replace(ctx, replace);
  return rc == 0 ? 0 : handle_uc_rc(ctx, rc, kRcNoOutput, "");
}

}  // namespace

uint16_t cfp_imp(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_imp");
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kImpParms, kImpOptions); rc != 0) return cmd.finish(rc);
  const bool local_only = cmd.option("N") != nullptr;
  if (local_only && tws_of(ctx)->server_type != kMobileType) return cmd.finish(CLIM_ERROR(ctx, kRcOnlyMobile, "-N"));
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return cmd.finish(rc);
  return cmd.finish(import_file(ctx, cmd, local_only));
}

uint16_t cfp_exp(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_exp");
  if (uint16_t rc = cmd.start(argc, argv, kExpParms, kExpOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(export_file(ctx, cmd));
}
