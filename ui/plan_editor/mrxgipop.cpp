// Plan opening (mrxgipop.h).
#include "ui/plan_editor/mrxgipop.h"

#include <cstring>
#include <memory>

#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/rb/rb_catalog.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_plnprof.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/common/morafile.h"
#include "ui/common/moralog.h"
#include "ui/framework/gi_tws.h"
#include "ui/plan_editor/mrxgipln.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbcat.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned kCatalog = 3115, kPopOk = 4001;
constexpr int kPopYes = 6;
constexpr unsigned kPopIdsNoMemory = 7035, kIdsNoPlanFile = 7036, kIdsUnreadable = 3175, kIdsProfileErrors = 3556,
                   kPopIdsProfileProgress = 3469, kPopIdsProfileFailed = 3195, kIdsLocalProgress = 3470,
                   kPopIdsLocalFailed = 3201, kIdsReadProgress = 3471, kPopIdsReadFailed = 3167,
                   kIdsSelectProfile = 3066, kIdsSelectImport = 3065;
constexpr uint16_t kNotGoingOn = 2;

// A profile read whose contents had errors, which the library logged: the
// profile library's codes and the plan reader's own (one error, several).
bool content_errors(uint16_t rc) {
  return rc == 24857 || rc == 24864 || rc == UC_PLN_ERROR || rc == UC_PLN_ERRORS;
}
constexpr int kNew = 1, kProfile = 2, kImport = 3, kPopDetails = 4, kAnother = 5, kUpdate = 7;

// The plan record of one command, cleared and freed however it ends.
struct PlanDeleter {
  void operator()(pln_summary* plan) const {
    uc_clear_pln(tws, plan);
    co_free_int(tws, plan, "plan");
  }
};
using PlanRecord = std::unique_ptr<pln_summary, PlanDeleter>;

PlanRecord new_record() {
  auto* plan = static_cast<pln_summary*>(co_malloc(tws, sizeof(pln_summary), CO_TSKMEM, "plan"));
  if (plan != nullptr) std::memset(plan, 0, sizeof *plan);
  return PlanRecord(plan);
}

uint16_t init(ListWnd* window, pln_summary* plan) {
  const uint16_t rc = uc_init_pln(tws, plan);
  if (rc != 0) MoraErrorBox(window, kCatalog, kPopIdsNoMemory);
  return rc;
}

uint16_t from_profile(ListWnd* window, const char* name, pln_summary* plan) {
  LogCallbackDlg messages(window, kIdsProfileErrors, 0, nullptr);
  uint16_t rc = 0;
  {
    PlanProgress progress(window, kPopIdsProfileProgress);
    GiHandOffRoad road(tws);
    rc = uc_read_pln_prof(tws, name, plan, tws->session_handle, gi_plan_progress_step, 0, 100, 0);
  }
  if (content_errors(rc))
    messages.Show(0);
  else if (rc != 0)
    MoraErrorBox(window, kCatalog, uc_readwrite_message(rc, kPopIdsProfileFailed));
  return rc;
}

uint16_t from_import(ListWnd* window, const char* name, pln_summary* plan) {
  uint16_t rc = 0;
  {
    PlanProgress progress(window, kIdsLocalProgress);
    rc = uc_read_pln_local(tws, name, plan, nullptr, gi_plan_progress_step, 0, 100);
  }
  if (rc != 0) MoraErrorBox(window, kCatalog, uc_readwrite_message(rc, kPopIdsLocalFailed));
  return rc;
}

// A catalogued plan whose plan file the server lacks: its catalog data,
// no entries, if the user goes on.
uint16_t from_catalog_data(ListWnd* window, dc_glob* glob, pln_summary* plan) {
  if (const uint16_t rc = init(window, plan); rc != 0) return rc;
  if (const short rc = rbapi_read_cat(glob, &plan->cat, window, kCatalog); rc != 0) {
    MoraErrorBox(window, kCatalog, uc_readwrite_message(static_cast<uint16_t>(rc), kIdsUnreadable));
    return static_cast<uint16_t>(rc);
  }
  return MoraQuestionBox(window, kCatalog, kIdsNoPlanFile).Reply() == kPopYes ? 0 : kNotGoingOn;
}

uint16_t from_catalog(ListWnd* window, const char* name, pln_summary* plan) {
  dc_glob glob{};
  co_dot_to_glob(tws, &glob, name);
  uint16_t rc = 0;
  {
    PlanProgress progress(window, kIdsReadProgress);
    GiHandOffRoad road(tws);
    rc = uc_read_pln(tws, &glob, tws->session_handle, plan, nullptr, gi_plan_progress_step, 0, 100);
  }
  if (rc == UC_PLN_NO_PROFILE) return from_catalog_data(window, &glob, plan);
  if (rc != 0) MoraErrorBox(window, kCatalog, uc_readwrite_message(rc, kPopIdsReadFailed));
  return rc;
}

// The file of a profile or import: false when the dialog is not left with OK.
bool choose_file(ListWnd* window, unsigned title, char* name) {
  LocalFilename checker;
  FindFileWnd dialog(window, 0, title, kCatalog, nullptr, &checker);
  dialog.Show(0);
  return dialog.Result() == kPopOk && checker.GetFileName(name) == 0;
}

// The catalog entry of a plan the list shows, proven to be still there:
// false after its box, the list reloaded.
bool entry_still_there(ChangeFileCaller* caller, short_cat_entry* entry, char* name) {
  ListWnd* window = caller->cf_window();
  auto record = std::make_unique<cat_entry>();
  dc_glob glob = entry->glob;
  if (const short rc = rbapi_read_cat(&glob, record.get(), window, kCatalog); rc != 0) {
    MoraErrorBox(window, kCatalog, uc_readwrite_message(static_cast<uint16_t>(rc), kIdsUnreadable));
    caller->cf_redisplay();
    return false;
  }
  co_glob_to_dot(tws, name, &entry->glob);
  return true;
}

}  // namespace

uint16_t gi_plan_common(ListWnd* window, const char* name, pln_summary* plan, int mode, DialogMode& dialog_mode,
                        int& keep_name) {
  UI_TRACE("gi_plan_common");
  window->ChangePointer(tws->busy_pointer);
  switch (mode) {
    case kNew: dialog_mode = kPlanCreate; return init(window, plan);
    case kProfile: dialog_mode = kPlanCopy; return from_profile(window, name, plan);
    case kImport:
      dialog_mode = kPlanCopy;
      keep_name = 1;
      return from_import(window, name, plan);
    case kPopDetails: dialog_mode = kDisplayMode; break;
    case kAnother: {
      dialog_mode = kPlanCopy;
      const uint16_t rc = from_catalog(window, name, plan);
      // The new plan gets a plan file of its own at the server: the
      // original's file names would have its save replace the original.
      for (char* local : plan->cat.local_names) std::memset(local, 0, sizeof plan->cat.local_names[0]);
      return rc;
    }
    case kUpdate: dialog_mode = kPlanModify; break;
    default: return kNotGoingOn;
  }
  return from_catalog(window, name, plan);
}

void gi_plan(ChangeFileCaller* caller, short_cat_entry* entry, int mode) {
  UI_TRACE("gi_plan");
  ListWnd* window = caller->cf_window();
  char name[FILENAME_CHARS] = {};
  if (mode == kProfile || mode == kImport) {
    if (!choose_file(window, mode == kProfile ? kIdsSelectProfile : kIdsSelectImport, name)) return;
  } else if (mode != kNew) {
    if (entry == nullptr || !entry_still_there(caller, entry, name)) return;
  }
  PlanRecord plan = new_record();
  if (plan == nullptr) {
    MoraErrorBox(window, kCatalog, kPopIdsNoMemory);
    return;
  }
  DialogMode dialog_mode = kDisplayMode;
  int keep_name = 0;
  if (gi_plan_common(window, mode == kNew ? nullptr : name, plan.get(), mode, dialog_mode, keep_name) == 0) {
    PlanDlg dialog(window, plan.get(), dialog_mode, keep_name != 0 ? name : nullptr, mode);
    dialog.Show(0);
    if (mode != kPopDetails && dialog.GetResult() == static_cast<int>(kPopOk)) caller->cf_redisplay();
  }
  window->ChangePointer(tws->normal_pointer);
}

int gi_plan_generated(Window* parent, pln_summary* plan) {
  UI_TRACE("gi_plan_generated");
  PlanDlg dialog(parent, plan, kPlanGenerated, nullptr, 6);
  dialog.Show(0);
  return dialog.GetResult();
}
