// Change-file type choice and dispatch (mrxgipcf.h).
#include "ui/changefile_prep/mrxgipcf.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>

#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/db/db_catalog.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_pending.h"
#include "mora/uc/uc_profread.h"
#include "ui/changefile_prep/mrxgipat.h"
#include "ui/changefile_prep/mrxgipcd.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/common/moralog.h"
#include "ui/common/moraprog.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbtrg.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned kCatalog = 3115, kUnableToReadCatalog = 3175, kTypeNotSupported = 3557, kDiscovered = 3575,
                   kLocalReadProgress = 3470, kTypeChoiceTitle = 6384;
constexpr unsigned kNoTypes = 8600, kCompressed = 8601, kNoMemory = 8602, kProfileFailed = 8603,
                   kLocalFailed = 8604, kNoChangeFile = 8605, kNoKind = 8606, kCheckProfile = 8607,
                   kCheckLocal = 8608, kSelectProfile = 8609, kSelectImport = 8610, kProfileErrors = 8611,
                   kProfileWarnings = 8612, kProfileProgress = 8613, kAttrErrors = 8614, kAttrWarnings = 8615,
                   kReadProgress = 8616;
constexpr unsigned kTypeChoiceHelp = 6384, kTypeListHelp = 8640;
constexpr unsigned kPcfOk = 4001;
constexpr int kYes = 6;
constexpr short kChoiceChars = 40;
constexpr uint8_t kNoSubtree = 0xFF;
constexpr uint8_t kDisconnected = 7;

HELP_TABLE_ENTRY kTypeChoiceHelpTable[] = {{4000, kTypeListHelp}, {4001, 75}, {2, 76}, {4008, kTypeChoiceHelp}};

// The generic types other than GEN itself become GEN when a change file is
// loaded; WINGEN keeps its code.
bool becomes_gen(unsigned short type) {
  return type == GI_CFT_UNIXGEN || type == GI_CFT_ORLANEGEN || type == GI_CFT_DOSGEN || type == GI_CFT_NWGEN;
}

void convert_to_gen(unsigned short& type, cf_summary* cf) {
  type = GI_CFT_GEN;
  uc_set_class_cft(tws, type, &cf->envelope.classification);
}

uint16_t capture(cf_summary* cf) {
  ag_summary* ag = gi_cf_general_part(cf);
  if (ag == nullptr) return 0;
  return gi_ag_capture_attr(ag->moh_array, ag->header.numobjects);
}

uint16_t new_change_file(ListWnd* wnd, cf_summary* cf, unsigned short type) {
  const uint16_t rc = uc_new_cf(tws, cf, 1, type);
  if (rc != 0) MoraErrorBox(wnd, kCatalog, kNoMemory);
  return rc;
}

bool shown_as_messages(uint16_t rc) {
  return rc == 0 || rc == 24857 || rc == 24864 || rc == GI_AG_RC_DIRECTORY || rc == GI_AG_RC_MISSING;
}

uint16_t from_profile(ListWnd* wnd, unsigned short& type, const char* name, int& requested_kind, cf_summary* cf,
                      DialogMode& mode, int& name_kind) {
  LogCallbackDlg messages(wnd, kProfileErrors, 0, nullptr);
  uint16_t rc = 0;
  {
    CFProgress progress(wnd, kProfileProgress);
    rc = uc_read_prof(tws, name, cf, tws->session_handle, gi_cf_progress_step, 0, 100);
  }
  if (rc == 0) rc = capture(cf);
  if (rc != 0 || messages.MessagesLogged() > 0) {
    if (shown_as_messages(rc)) {
      if (rc == 0) messages.ChangeTitle(kProfileWarnings);
      messages.Show(0);
    } else {
      MoraErrorBox(wnd, kCatalog, uc_readwrite_message(rc, kProfileFailed));
    }
  }
  if (rc != 0) return rc;
  name_kind = is_ref_fix_upd(cf);
  if (requested_kind == GI_CF_AS_IS) requested_kind = name_kind;
  mode = GI_MODE_MODIFY;
  type = cf->envelope.cftype;
  if (becomes_gen(type)) convert_to_gen(type, cf);
  return 0;
}

uint16_t from_import(ListWnd* wnd, unsigned short& type, const char* name, int& requested_kind, cf_summary* cf,
                     DialogMode& mode, int& name_kind, int& keep_name) {
  uint16_t rc = 0;
  {
    CFProgress progress(wnd, kLocalReadProgress);
    rc = uc_read_local(tws, name, cf, 0, name, gi_cf_progress_step, 0, 100);
  }
  if (rc != 0) {
    MoraErrorBox(wnd, kCatalog, uc_readwrite_message(rc, kLocalFailed));
    return rc;
  }
  name_kind = is_ref_fix_upd(cf);
  if (requested_kind == GI_CF_AS_IS) requested_kind = name_kind;
  mode = GI_MODE_MODIFY;
  keep_name = 1;
  type = cf->envelope.cftype;
  if (becomes_gen(type)) {
    convert_to_gen(type, cf);
    // Converted, it must be built again: the file as it is cannot be sent.
    keep_name = 0;
    return gi_cf_capture(wnd, cf);
  }
  return 0;
}

// The catalog data in place of a change file the server does not hold:
// the entry's own fields and its products and filesets. 0, the listing's
// code, or 2 when the user does not go on.
uint16_t from_catalog_data(ListWnd* wnd, unsigned short type, dc_glob* glob, cf_summary* cf) {
  if (const uint16_t rc = new_change_file(wnd, cf, type); rc != 0) return rc;
  auto entry = std::make_unique<cat_entry>();
  uc_map_cf_cat(tws, entry.get(), &cf->envelope.global_name, 1);
  if (const short rc = rbapi_read_cat(glob, entry.get(), wnd, kCatalog); rc != 0) {
    MoraErrorBox(wnd, kCatalog, uc_readwrite_message(static_cast<uint16_t>(rc), kUnableToReadCatalog));
    return static_cast<uint16_t>(rc);
  }
  uc_map_cf_cat(tws, entry.get(), &cf->envelope.global_name, 2);
  DC_LIST products{}, filesets{};
  uc_list_products(tws, tws->session_handle, glob, &products, 26);
  const uint16_t rc = uc_list_products(tws, tws->session_handle, glob, &filesets, 27);
  gi_build_prodlist(&cf->products, &products, &filesets);
  co_free_list(tws, &products);
  co_free_list(tws, &filesets);
  if (tws->connection_state != kDisconnected && MoraQuestionBox(wnd, kCatalog, kNoChangeFile).Reply() != kYes)
    return 2;
  return rc;
}

uint16_t from_catalog(ListWnd* wnd, unsigned short& type, const char* name, int& requested_kind, cf_summary* cf,
                      int open_mode, DialogMode& mode, int& name_kind) {
  dc_glob glob{};
  co_dot_to_glob(tws, &glob, name);
  uint16_t rc = GI_RC_NO_CHANGE_FILE;
  if (tws->connection_state != kDisconnected) {
    CFProgress progress(wnd, kReadProgress);
    GiHandOffRoad road(tws);
    rc = uc_read_cf(tws, &glob, tws->session_handle, cf, open_mode == GI_CF_DETAILS ? 1 : 0, name, gi_cf_progress_step, 0,
                    100);
  }
  if (rc == GI_RC_NO_CHANGE_FILE) {
    rc = from_catalog_data(wnd, type, &glob, cf);
    if (rc != 0) return rc;
  } else if (rc != 0) {
    // A read that failed otherwise would end the operation without a word.
    MoraErrorBox(wnd, kCatalog, uc_readwrite_message(rc, kLocalFailed));
    return rc;
  }
  if (gi_check_cftype(cf->envelope.cftype) == 0) {
    MoraErrorBox(wnd, kCatalog, kTypeNotSupported);
    return GI_RC_NO_CFTYPE;
  }
  name_kind = is_ref_fix_upd(cf);
  switch (open_mode) {
    case GI_CF_DETAILS:
      mode = kDisplayMode;
      requested_kind = name_kind;
      break;
    case GI_CF_ANOTHER: mode = GI_MODE_ANOTHER; break;
    default: mode = GI_MODE_UPDATE; break;
  }
  if (open_mode != GI_CF_DETAILS && requested_kind == GI_CF_AS_IS) requested_kind = name_kind;
  if (open_mode == GI_CF_ANOTHER && becomes_gen(type)) {
    convert_to_gen(type, cf);
    if (const uint16_t captured = gi_cf_capture(wnd, cf); captured != 0) return captured;
  }
  return rc;
}

// The catalog record of an entry: 0 with the type, mask and dotted name, or
// a code after its message.
uint16_t read_entry(ChangeFileCaller* caller, short_cat_entry* entry, unsigned short* type, uint32_t* dak_mask,
                    char* name) {
  ListWnd* wnd = caller->cf_window();
  auto record = std::make_unique<cat_entry>();
  dc_glob glob = entry->glob;
  if (const short rc = rbapi_read_cat(&glob, record.get(), wnd, kCatalog); rc != 0) {
    MoraErrorBox(wnd, kCatalog, uc_readwrite_message(static_cast<uint16_t>(rc), kUnableToReadCatalog));
    caller->cf_redisplay();
    return static_cast<uint16_t>(rc);
  }
  if (record->caller91 == 1) {
    MoraErrorBox(wnd, kCatalog, kCompressed);
    return 1;
  }
  if (uc_get_class_cft(tws, record->obj_type, type, nullptr) != 0 && record->flag2462 != 0) {
    MoraErrorBox(wnd, kCatalog, kDiscovered);
    return 1;
  }
  *dak_mask = record->dak_mask;
  co_glob_to_dot(tws, name, &entry->glob);
  return 0;
}

// A file chosen in a file dialog with its checker: true when OK closed it
// on an accepted name.
template <class Checker>
bool choose_file(ListWnd* wnd, unsigned title, Checker& checker, unsigned short* type, char* name) {
  FindFileWnd dialog(wnd, 0, title, kCatalog, nullptr, &checker);
  dialog.Show(0);
  if (dialog.Result() != kPcfOk) return false;
  checker.GetFileName(name);
  *type = checker.cftype();
  return true;
}

// The change file's lists and memory, released however the call ends.
struct SummaryDeleter {
  void operator()(cf_summary* cf) const {
    uc_clear_cf(tws, cf);
    co_free_int(tws, cf, "changefile");
  }
};

}  // namespace

// ---- progress and messages ----------------------------------------------------

namespace {
ProgressSteps cf_steps;  // over the indicator of the call under way
}  // namespace

void gi_cf_progress_step(void*, uint32_t, uint16_t step) { cf_steps.step(step); }

ProgressSteps& gi_cf_steps() { return cf_steps; }

// ---- attributes ---------------------------------------------------------------

uint16_t gi_cf_capture(Window* parent, cf_summary* cf) {
  LogCallbackDlg messages(parent, kAttrErrors, 0, nullptr);
  const uint16_t rc = capture(cf);
  if (messages.MessagesLogged() > 0) {
    if (rc == 0) messages.ChangeTitle(kAttrWarnings);
    messages.Show(0);
  }
  return rc;
}

// ---- the registry -------------------------------------------------------------

CFWndClass* CFWndClass::table = nullptr;

CFWndClass::CFWndClass(int type_code, unsigned title, CFWndFn function)
    : type(type_code), title_id(title), fn(function), next(table) {
  table = this;
}

int CFWndClass::lookup(int type, Window* parent, char* name, int requested_kind, cf_summary* cf, int open_mode,
                       DialogMode mode, int name_kind, int keep_name) {
  for (const CFWndClass* c = table; c != nullptr; c = c->next)
    if (c->type == type) return c->fn(parent, name, requested_kind, cf, open_mode, mode, name_kind, keep_name);
  return -1;
}

// The generic group; the CID group registers after it, with its dialogs.
static CFWndClass GenWndClass(GI_CFT_GEN, 7112, gi_cf_unix_gen);
static CFWndClass orlaneGenWndClass(GI_CFT_ORLANEGEN, 0, gi_cf_unix_gen);
static CFWndClass dosGenWndClass(GI_CFT_DOSGEN, 0, gi_cf_unix_gen);
static CFWndClass winGenWndClass(GI_CFT_WINGEN, 0, gi_cf_unix_gen);
static CFWndClass nwGenWndClass(GI_CFT_NWGEN, 0, gi_cf_unix_gen);
// The CID group: WINCID ends at the head of the registry.
static CFWndClass cidOrlanedWndClass(GI_CFT_ORLANECID, 7104, gi_cf_orlane_cid);
static CFWndClass cidDosWndClass(GI_CFT_DOSCID, 7111, gi_cf_orlane_cid);
static CFWndClass cidWINWndClass(GI_CFT_WINCID, 7113, gi_cf_orlane_cid);

choice_item cftype_choices[GI_CFTYPE_MAX_CHOICES];
uint16_t cftype_choice_count = 0;
bool cftypes_loaded = false;

uint16_t check_user_exits(Window* parent) {
  UI_TRACE("check_user_exits");
  cftype_choice_count = 0;
  for (const CFWndClass* c = CFWndClass::table; c != nullptr && cftype_choice_count < GI_CFTYPE_MAX_CHOICES;
       c = c->next)
    if (c->title_id != 0)
      cftype_choices[cftype_choice_count++] = {c->title_id, static_cast<uint32_t>(c->type), nullptr};
  if (cftype_choice_count != 0) return 0;
  MoraErrorBox(parent, kCatalog, kNoTypes);
  return GI_RC_NO_CFTYPE;
}

int is_ref_fix_upd(const cf_summary* cf) {
  const uint8_t index = cf->envelope.subtree_token;
  if (index == kNoSubtree) return GI_CF_REFRESH;
  const std::string_view token = co_glob_token(cf->envelope.global_name, index);
  if (token == "UPD") return GI_CF_UPDATE;
  if (token == "FIX") return GI_CF_FIX;
  return GI_CF_REFRESH;
}

void gi_build_prodlist(DC_LIST* out, const DC_LIST* products, const DC_LIST* filesets) {
  for (const DC_LIST_ELEMENT* p = products->first; p != nullptr; p = p->next) {
    const auto* catalogued = static_cast<const prd_record*>(p->data);
    dc_product product{};
    uc_new_product(tws, &product);
    std::memcpy(product.tag, catalogued->tag, sizeof product.tag);
    std::memcpy(product.revision, catalogued->revision, sizeof product.revision);
    std::memcpy(product.title, catalogued->title, sizeof product.title);
    std::memcpy(product.vendor_tag, catalogued->vendor_tag, sizeof product.vendor_tag);
    for (const DC_LIST_ELEMENT* f = filesets->first; f != nullptr; f = f->next) {
      const auto* fs = static_cast<const fst_record*>(f->data);
      if (fs->product_id != catalogued->product_id) continue;
      dc_fileset fileset{};
      std::memcpy(fileset.tag, fs->tag, sizeof fileset.tag);
      std::memcpy(fileset.revision, fs->revision, sizeof fileset.revision);
      std::memcpy(fileset.title, fs->title, sizeof fileset.title);
      if (co_add_element(tws, &product.filesets, product.filesets.last, &fileset, sizeof fileset, CO_LIST_AFTER) ==
          0)
        ++product.fileset_count;
    }
    co_add_element(tws, out, out->last, &product, sizeof product, CO_LIST_AFTER);
  }
}

bool gi_cf_is_cid(unsigned short type) {
  return type == GI_CFT_ORLANECID || type == GI_CFT_DOSCID || type == GI_CFT_WINCID;
}

ag_summary* gi_cf_general_part(const cf_summary* cf) {
  return gi_cf_is_cid(cf->envelope.cftype) ? nullptr : static_cast<ag_summary*>(cf->drv_summary);
}

// ---- the type choice ----------------------------------------------------------

CFGetType::CFGetType(Window* parent, uint16_t preset)
    : MoraDlg(parent, kDialogId, kTypeChoiceTitle, 0, std::size(kTypeChoiceHelpTable), kTypeChoiceHelpTable,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      list_(this, ResID(kList)) {
  UI_TRACE("CFGetType constructor");
  _build();
  choice_ = std::make_unique<ChoiceListBox>(&list_, nullptr, cftype_choices, static_cast<short>(cftype_choice_count),
                                            kChoiceChars);
  choice_->SetChoice(preset);
  _setFocusControl(&list_);
}

CFGetType::~CFGetType() { UI_TRACE("CFGetType destructor"); }

void CFGetType::_build() {
  corbel::MultiCellCanvas* g = _clientCanvas;
  list_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(0), PlatformStyle{});
  corbel::Canvas* canvas = _sizeClient();
  list_._migrate(canvas, _getOffset());
  _tidyUp();
}

uint16_t CFGetType::chosen() { return static_cast<uint16_t>(choice_->GetChoice()); }

uint16_t gi_get_cftype(ChangeFileCaller* caller, unsigned short* type) {
  ListWnd* wnd = caller->cf_window();
  if (cftype_choice_count == 0) {
    MoraErrorBox(wnd, kCatalog, kNoTypes);
    return GI_RC_NO_CFTYPE;
  }
  if (cftype_choice_count == 1) {
    *type = static_cast<unsigned short>(cftype_choices[0].value);
    return 0;
  }
  CFGetType dialog(wnd, caller->cf_last_type());
  dialog.Show(0);
  if (dialog.GetResult() != kPcfOk) return GI_RC_CFTYPE_CANCELLED;
  *type = dialog.chosen();
  caller->cf_set_last_type(*type);
  return 0;
}

// ---- preparing the change file ------------------------------------------------

uint16_t gi_cf_common(ListWnd* wnd, unsigned short& type, char* name, int& requested_kind, cf_summary* cf,
                      int open_mode, DialogMode& mode, int& name_kind, int& keep_name) {
  UI_TRACE("gi_cf_common");
  wnd->ChangePointer(tws->busy_pointer);
  const uint32_t dak_mask = cf->envelope.dak;
  uint16_t rc = 0;
  switch (open_mode) {
    case GI_CF_NEW:
      if ((rc = new_change_file(wnd, cf, type)) != 0) return rc;
      mode = GI_MODE_CREATE;
      break;
    case GI_CF_PROFILE:
      if ((rc = from_profile(wnd, type, name, requested_kind, cf, mode, name_kind)) != 0) return rc;
      break;
    case GI_CF_IMPORT:
      if ((rc = from_import(wnd, type, name, requested_kind, cf, mode, name_kind, keep_name)) != 0) return rc;
      break;
    case GI_CF_DETAILS:
    case GI_CF_ANOTHER:
    case GI_CF_UPDATE_ENTRY:
      if ((rc = from_catalog(wnd, type, name, requested_kind, cf, open_mode, mode, name_kind)) != 0) return rc;
      cf->envelope.dak = dak_mask;
      break;
    default: break;
  }
  cf->envelope.cftype = type;
  return 0;
}

void gi_changefile(ChangeFileCaller* caller, short_cat_entry* entry, int requested_kind, int open_mode) {
  UI_TRACE("gi_changefile");
  ListWnd* wnd = caller->cf_window();
  if (!cftypes_loaded) {
    const uint16_t rc = check_user_exits(wnd);
    cftypes_loaded = true;
    if (rc != 0) return;
  }
  unsigned short type = 0;
  uint32_t dak_mask = 0;
  char name[FILENAME_CHARS] = {};
  switch (open_mode) {
    case GI_CF_NEW:
      if (gi_get_cftype(caller, &type) != 0) return;
      break;
    case GI_CF_PROFILE: {
      ExistingProfile checker;
      if (!choose_file(wnd, kSelectProfile, checker, &type, name)) return;
      break;
    }
    case GI_CF_IMPORT: {
      ExistingChangeFile checker;
      if (!choose_file(wnd, kSelectImport, checker, &type, name)) return;
      break;
    }
    default:
      if (entry == nullptr || read_entry(caller, entry, &type, &dak_mask, name) != 0) return;
      break;
  }
  auto* memory = static_cast<cf_summary*>(co_malloc(tws, sizeof(cf_summary), CO_TSKMEM, "changefile"));
  if (memory == nullptr) {
    MoraErrorBox(wnd, kCatalog, kNoMemory);
    return;
  }
  std::memset(memory, 0, sizeof *memory);
  const std::unique_ptr<cf_summary, SummaryDeleter> cf(memory);
  cf->envelope.dak = dak_mask;
  DialogMode mode = GI_MODE_CREATE;
  int name_kind = requested_kind, keep_name = 0;
  char* given = open_mode == GI_CF_NEW ? nullptr : name;
  if (gi_cf_common(wnd, type, given, requested_kind, cf.get(), open_mode, mode, name_kind, keep_name) != 0) {
    wnd->ChangePointer(tws->normal_pointer);
    return;
  }
  const int result =
      CFWndClass::lookup(type, wnd, given, requested_kind, cf.get(), open_mode, mode, name_kind, keep_name);
  wnd->ChangePointer(tws->normal_pointer);
  if (result == -1) {
    co_log2_save(tws, KVXGI015W, "%hd", static_cast<short>(type));
    MoraErrorBox(wnd, kCatalog, kTypeNotSupported);
  } else if (result == 1) {
    caller->cf_redisplay();
  }
}

// ---- the generic types' window function ---------------------------------------

int gi_cf_unix_gen(Window* parent, char* name, int requested_kind, cf_summary* cf, int open_mode, DialogMode mode,
                   int name_kind, int keep_name) {
  UI_TRACE("gi_cf_unix_gen");
  if (requested_kind != GI_CF_REFRESH && requested_kind != GI_CF_UPDATE && requested_kind != GI_CF_FIX) {
    parent->ChangePointer(tws->normal_pointer);
    MoraErrorBox(parent, kCatalog, kNoKind);
    return 0;
  }
  return gi_cf_run_dialog(parent, keep_name == 1 ? name : nullptr, requested_kind, cf, open_mode, mode, name_kind);
}

// ---- the file checkers --------------------------------------------------------

uint32_t ExistingProfile::CheckFileName(char* name) {
  if (const uint32_t id = LocalFilename::CheckFileName(name); id != 0) return id;
  if (const uint16_t rc = uc_read_cft_prof(tws, name, &cftype_); rc != 0) return uc_readwrite_message(rc, kCheckProfile);
  return 0;
}

uint32_t ExistingChangeFile::CheckFileName(char* name) {
  if (const uint32_t id = LocalFilename::CheckFileName(name); id != 0) return id;
  CF_ENVELOPE envelope{};
  if (const uint16_t rc = uc_read_env(tws, name, &envelope); rc != 0) return uc_readwrite_message(rc, kCheckLocal);
  cftype_ = envelope.cftype;
  return 0;
}
