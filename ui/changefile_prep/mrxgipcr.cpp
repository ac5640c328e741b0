// The refresh, update and fix change-file dialogs (see the header).
#include "ui/changefile_prep/mrxgipcr.h"

#include <cstring>
#include <string>

#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/uc/uc_pending.h"
#include "ui/changefile_prep/mrxgipcf.h"
#include "ui/common/morabox.h"
#include "ui/common/morafile.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned kPcrTitleCatalog = 3115, kIdsInvalidName = 3161, kTxtLevel = 3226, kTxtOldLevel = 3227,
                   kTxtNewLevel = 3228, kTxtProblem = 3229, kTxtImport = 8638, kTxtSendToServer = 8639;
constexpr unsigned kVersion = 4042, kLevel = 4043, kOldLevel = 4237, kNewLevel = 4236, kProblem = 4239;
constexpr unsigned kPcrLevelChars = 16, kPcrVersionChars = 64;
constexpr int16_t kRcLevelsOutOfOrder = 329;
constexpr uint8_t kPcrNoSubtree = 0xFF;
constexpr unsigned kCaptions[2][3] = {{8619, 8620, 8621}, {8622, 8623, 8624}};

constexpr CFNameField kVersionField{kVersion, 0, kFieldGlobalName, kPcrVersionChars, false};

constexpr CFLevelSpec kPcrRefresh{GI_CF_REFRESH, 1001, 1004, 2, kTxtImport, 151,
                               {{kLevel, kTxtLevel, kFieldDigits, kPcrLevelChars, true}, kVersionField, {}},
                               2, {{1, 2, 0}, {2, 3, 0}, {1, 3, 0}}};
constexpr CFLevelSpec kPcrUpdate{GI_CF_UPDATE, 1002, 1005, 3, kTxtImport, 152,
                              {{kOldLevel, kTxtOldLevel, kFieldDigits, kPcrLevelChars, true},
                               {kNewLevel, kTxtNewLevel, kFieldDigits, kPcrLevelChars, true}, kVersionField},
                              3, {{1, 0, 2}, {1, 2, 3}, {1, 0, 3}}};
constexpr CFLevelSpec kPcrFix{GI_CF_FIX, 1003, 1006, 4, kTxtSendToServer, 153,
                           {{kLevel, kTxtLevel, kFieldDigits, kPcrLevelChars, true},
                            {kProblem, kTxtProblem, kFieldName, kPcrLevelChars, true}, kVersionField},
                           3, {{1, 0, 2}, {2, 0, 3}, {1, 2, 3}}};

// The help subtable: control, panel in display mode, panel otherwise
// (0: none).
struct HelpRow {
  uint16_t control, display, other;
};
constexpr HelpRow kHelpRows[] = {{5147, 2855, 2854}, {4232, 140, 131}, {4075, 132, 132}, {4083, 141, 133},
                                 {4071, 142, 134},   {4133, 143, 135}, {4134, 144, 136}, {4088, 145, 137},
                                 {4234, 138, 138},   {4069, 0, 139},   {4077, 0, 139},   {4079, 0, 139},
                                 {4001, 75, 139},    {2, 0, 76},       {4008, 147, 146}};

}  // namespace

CFLevelWnd::CFLevelWnd(const CFLevelSpec& spec, Window* parent, cf_summary* cf, unsigned type_caption,
                       DialogMode mode, unsigned name_kind, char* import_name)
    : CFCommonWnd(parent, cf, mode == kDisplayMode ? spec.display_id : spec.other_id, type_caption, mode, name_kind,
                  import_name),
      spec_(spec) {
  UI_TRACE("CFLevelWnd constructor");
  const DialogMode field_mode = mode == GI_MODE_UPDATE ? kDisplayMode : mode;
  firstLabel_ = std::make_unique<FixedText>(this, ResID(4022));
  if (spec.n_fields == 3) secondLabel_ = std::make_unique<FixedText>(this, ResID(4023));
  for (int i = 0; i < spec.n_fields; ++i) {
    const CFNameField& f = spec.fields[i];
    fields_.push_back(std::make_unique<MoraEntryField>(this, ResID(f.id), f.type, nullptr, field_mode));
  }
  _build();
  install_help();
  for (int i = 0; i < spec.n_fields; ++i) fields_[i]->edit()->SetTextLimit(spec.fields[i].limit);
  prefill();
  keep_import_name(static_cast<int>(name_kind) == spec.kind);
  start_boxes(name_complete());
  for (auto& f : fields_) f->edit()->_setEnterButton(_okButton());
}

CFLevelWnd::~CFLevelWnd() { UI_TRACE("CFLevelWnd destructor"); }

void CFLevelWnd::_build() {
  UI_TRACE("CFLevelWnd::_build");
  std::vector<NameRow> rows;
  FixedText* labels[] = {firstLabel_.get(), secondLabel_.get()};
  for (int i = 0; i < spec_.n_fields; ++i) {
    const CFNameField& f = spec_.fields[i];
    rows.push_back({f.label_text != 0 ? labels[i] : nullptr, f.label_text, fields_[i].get()});
  }
  place_all(rows, spec_.send_label);
}

void CFLevelWnd::install_help() {
  const bool display = mode_ == kDisplayMode;
  for (const auto& f : fields_) help_.push_back({static_cast<uint16_t>(f->edit()->GetID()), spec_.help});
  for (const HelpRow& r : kHelpRows)
    if (const uint16_t panel = display ? r.display : r.other; panel != 0) help_.push_back({r.control, panel});
  ChangeHelpTable(static_cast<unsigned short>(help_.size()), help_.data());
}

// The existing global name's tokens into the name fields (construction
// step 6); the version takes the rest of the name, dotted.
void CFLevelWnd::prefill() {
  const CF_ENVELOPE& env = cf_->envelope;
  const uint8_t q = env.subtree_token;
  if (q == kPcrNoSubtree || nameKind_ < 1 || nameKind_ > 3) return;
  std::vector<std::string> tokens;
  for (size_t i = 0; i < DC_GLOB_TOKENS; ++i) {
    const std::string_view t = co_glob_token(env.global_name, static_cast<uint8_t>(i));
    if (t.empty()) break;
    tokens.emplace_back(t);
  }
  for (int i = 0; i < spec_.n_fields; ++i) {
    const int offset = spec_.fill[nameKind_ - 1][i];
    const size_t at = static_cast<size_t>(q) + static_cast<size_t>(offset);
    if (offset == 0 || at >= tokens.size()) continue;
    std::string text = tokens[at];
    if (spec_.fields[i].id == kVersion)
      for (size_t k = at + 1; k < tokens.size(); ++k) text += "." + tokens[k];
    fields_[i]->edit()->SetText(text.c_str());
  }
}

bool CFLevelWnd::name_complete() {
  if (component_text().empty()) return false;
  for (int i = 0; i < spec_.n_fields; ++i)
    if (spec_.fields[i].required && gi_text_of(*fields_[i]->edit(), spec_.fields[i].limit).empty()) return false;
  return true;
}

void CFLevelWnd::EditChange(ControlEvt event) {
  follow_name(name_complete());
  CFCommonWnd::EditChange(event);
}

uint16_t CFLevelWnd::get_cf_data() {
  UI_TRACE("CFLevelWnd::get_cf_data");
  if (const uint16_t rc = get_common_data(); rc != 0) return rc;
  const std::string component = component_text();
  std::string parts[3];
  for (int i = 0; i < spec_.n_fields; ++i) parts[i] = gi_text_of(*fields_[i]->edit(), spec_.fields[i].limit);
  auto entry = std::make_unique<cat_entry>();
  CF_ENVELOPE& env = cf_->envelope;
  uc_map_cf_cat(tws, entry.get(), &env.global_name, 1);
  const short rc = gfn_build_glob(reinterpret_cast<cat_entry_key*>(entry.get()), env.classification,
                                  spec_.gfn_type, component.c_str(), parts[0].c_str(), parts[1].c_str(),
                                  parts[2].c_str());
  uc_map_cf_cat(tws, entry.get(), &env.global_name, 2);
  if (rc == 0) return 0;
  MoraErrorBox(this, kPcrTitleCatalog, bad_rc_get_IDS(rc, kIdsInvalidName));
  if (spec_.kind == GI_CF_UPDATE && rc == kRcLevelsOutOfOrder)
    fields_[0]->edit()->SetFocus();
  else
    component_.SetFocus();
  return static_cast<uint16_t>(rc);
}

CFRefreshWnd::CFRefreshWnd(Window* parent, cf_summary* cf, unsigned type_caption, DialogMode mode,
                           unsigned name_kind, char* import_name)
    : CFLevelWnd(kPcrRefresh, parent, cf, type_caption, mode, name_kind, import_name) {}

CFUpdateWnd::CFUpdateWnd(Window* parent, cf_summary* cf, unsigned type_caption, DialogMode mode, unsigned name_kind,
                         char* import_name)
    : CFLevelWnd(kPcrUpdate, parent, cf, type_caption, mode, name_kind, import_name) {}

CFFixWnd::CFFixWnd(Window* parent, cf_summary* cf, unsigned type_caption, DialogMode mode, unsigned name_kind,
                   char* import_name)
    : CFLevelWnd(kPcrFix, parent, cf, type_caption, mode, name_kind, import_name) {}

int gi_cf_run_dialog(Window* parent, char* name, int requested_kind, cf_summary* cf, int, DialogMode mode,
                     int name_kind) {
  UI_TRACE("gi_cf_run_dialog");
  parent->ChangePointer(tws->normal_pointer);
  const unsigned caption = kCaptions[cf->envelope.cftype == 0 ? 0 : 1][requested_kind - 1];
  const auto kind = static_cast<unsigned>(name_kind);
  std::unique_ptr<CFLevelWnd> dialog;
  switch (requested_kind) {
    case GI_CF_REFRESH: dialog = std::make_unique<CFRefreshWnd>(parent, cf, caption, mode, kind, name); break;
    case GI_CF_UPDATE: dialog = std::make_unique<CFUpdateWnd>(parent, cf, caption, mode, kind, name); break;
    default: dialog = std::make_unique<CFFixWnd>(parent, cf, caption, mode, kind, name); break;
  }
  dialog->Show(0);
  return mode != kDisplayMode && dialog->GetResult() == 4001 ? 1 : 0;
}
