// The capture of a general change file's object attributes (see the header).
#include "ui/changefile_prep/mrxgipat.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "mora/co/attrstr.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/co/object.h"
#include "mora/uc/uc_ag.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"

namespace {

constexpr uint16_t kObjectExists = 0x2102;

// A named file's problem as its saved message; the first one is the result.
void note_problem(uint16_t* result, uint16_t code, uint16_t msg_number, const char* source) {
  co_log2_save(tws, msg_number, "%s", source);
  if (*result == 0) *result = code;
}

void capture_file(ag_moh_info* moh, mod_attr* buffer, uint16_t* result) {
  uint16_t type = 0;
  if (co_check_obj(tws, moh->source_name, &type) != kObjectExists)
    return note_problem(result, GI_AG_RC_MISSING, KVXGI033W, moh->source_name);
  if (type == CO_OBJ_DIR) return note_problem(result, GI_AG_RC_DIRECTORY, KVXGI032W, moh->source_name);
  uint16_t length = CO_ATTRS_LEN;
  if (co_get_mod(tws, moh->source_name, &length, buffer, nullptr) == 0) co_attrs_to_FI(tws, buffer, moh);
}

}  // namespace

uint16_t gi_ag_capture_attr(ag_moh_info* objects, unsigned short count) {
  uint16_t length = 0;
  co_attrs_len(tws, &length);
  co::TaskMemory buffer(tws, length, "mod_attr");
  if (buffer.get() == nullptr) return GI_AG_RC_MEMORY;
  uint16_t result = 0;
  for (unsigned short i = 0; i < count; ++i) {
    ag_moh_info& moh = objects[i];
    if (moh.objaction != UC_OA_COPY || (moh.objtype & UC_OT_REMOTE) != 0) continue;
    co_def_attrs(tws, moh.objtype & UC_OT_FILE, &moh.file_info);
    if (moh.objclass == UC_OBJ_SINGLE && (moh.objtype & UC_OT_FILE) != 0)
      capture_file(&moh, buffer.get<mod_attr>(), &result);
  }
  return result;
}

// ---- the actions of an object ----

namespace {

constexpr choice_item kActions[GI_ACTION_COUNT] = {
    {3691, 0, nullptr}, {3692, 1, nullptr}, {3693, 2, nullptr}, {3694, 3, nullptr}, {3695, 4, nullptr}};

}  // namespace

const choice_item* gi_object_actions() { return kActions; }

unsigned long gi_action_of(const ag_moh_info& header) {
  const bool deletes = (header.objaction & UC_OA_DELETE) != 0;
  if ((header.objtype & UC_OT_FILE) != 0) return (header.objtype & UC_OT_REMOTE) != 0 ? 1 : deletes ? 4 : 0;
  return deletes ? 3 : 2;
}

// ---- MicroObjectAttrWnd ----

namespace {

constexpr unsigned kCatalog = 3115, kUseActual = 5137;
constexpr unsigned kIdsWildcards = 3581, kIdsBadUnix = 3728, kIdsBadNetware = 3729, kIdsBadGeneral = 3730;
constexpr uint32_t kUnixDirectoryBit = 0x4000;
enum Attr { kOwner, kGroup, kGeneral, kUnix, kNetware };

HELP_TABLE_ENTRY g_attr_help[] = {{5112, 2807}, {4415, 181}, {5119, 188},  {4062, 182},  {4085, 186},
                                  {4086, 187},  {5125, 2830}, {5126, 2831}, {5127, 2831}, {5128, 2833},
                                  {5129, 2835}, {5130, 2837}, {5137, 2839}, {4001, 75},   {2, 76},
                                  {4008, 3054}};
HELP_TABLE_ENTRY g_attr_view_help[] = {{5112, 2808}, {4415, 183},  {5119, 189},  {4062, 184},  {5125, 2830},
                                       {5126, 2832}, {5127, 2832}, {5128, 2834}, {5129, 2836}, {5130, 2838},
                                       {4001, 75},   {4008, 185}};

char kGeneralSet[] = "RAHSXB-";
char kUnixSet[] = "drwxsSltT-";
char kNetwareSet[] = "TRWPNDC-";

void read_only(Control* c) { static_cast<SingleLineEdit*>(c)->SetStdStyle(Edit::EditReadOnly); }

// A fixed-width name field of a record as a string.
std::string field(const char* name, size_t width) { return std::string(name, strnlen(name, width)); }

void copy_field(char* out, size_t width, const std::string& text) {
  std::memset(out, 0, width);
  std::memcpy(out, text.data(), std::min(text.size(), width - 1));
}

}  // namespace

struct MicroObjectAttrWnd::Controls {
  Controls(MicroObjectAttrWnd* w, DialogMode mode)
      : actionLabel(w, 4022),
        sourceLabel(w, 5139),
        installLabel(w, 5120),
        targetLabel(w, 4023),
        sizeLabel(w, 5131),
        unit(w, 5138),
        ownerLabel(w, 5132),
        groupLabel(w, 5133),
        generalLabel(w, 5134),
        generalHint(w, 5140),
        unixLabel(w, 5135),
        unixHint(w, 5141),
        netwareLabel(w, 5136),
        netwareHint(w, 5142),
        action(w, 5112, DropDownListCombo, kDisplayMode),
        source(w, 4415),
        install(w, 5119),
        target(w, 4062),
        size(w, 5125),
        attrs{{w, 5126, kFieldNoBlank, nullptr, mode},
              {w, 5127, kFieldNoBlank, nullptr, mode},
              {w, 5128, kFieldCharSetUpper, kGeneralSet, mode},
              {w, 5129, kFieldCharSet, kUnixSet, mode},
              {w, 5130, kFieldCharSetUpper, kNetwareSet, mode}},
        subdirs(w, 4085),
        tokens(w, 4086),
        useActual(w, kUseActual) {}
  Control* attr(int i) { return attrs[i].GetControl(); }
  FixedText actionLabel, sourceLabel, installLabel, targetLabel, sizeLabel, unit, ownerLabel, groupLabel,
      generalLabel, generalHint, unixLabel, unixHint, netwareLabel, netwareHint;
  MoraCombo action;
  SingleLineEdit source, install, target, size;
  MoraEntryField attrs[5];
  CheckBox subdirs, tokens, useActual;
};

MicroObjectAttrWnd::MicroObjectAttrWnd(Window* parent, ag_moh_info* header, unsigned short cftype, DialogMode mode)
    : MoraDlg(parent, 206, 3054, 0, gi_mode_dialog(mode, g_attr_help, g_attr_view_help).help_entries,
              gi_mode_dialog(mode, g_attr_help, g_attr_view_help).help_table,
              gi_mode_dialog(mode, g_attr_help, g_attr_view_help).buttons, 0),
      header_(header),
      cftype_(cftype),
      mode_(mode),
      remote_((header->objtype & UC_OT_REMOTE) != 0),
      directory_((header->objtype & UC_OT_FILE) == 0),
      wildcard_(header->objclass == UC_OBJ_WILDCARD),
      c_(std::make_unique<Controls>(this, mode)) {
  UI_TRACE("MicroObjectAttrWnd constructor");
  _build();
  actions_ = std::make_unique<ChoiceListBox>(nullptr, &c_->action, kActions, GI_ACTION_COUNT, 30);
  if (mode_ == kDisplayMode) _setHelpId(185);
  if (!wildcard_) c_->subdirs.Disable();
  actions_->SetChoice(gi_action_of(*header_));
  c_->action.Disable();
  fill();
  if (cftype_ != GI_CF_TYPE_GEN || remote_) {
    for (FixedText* t : {&c_->sizeLabel, &c_->ownerLabel, &c_->groupLabel, &c_->generalLabel, &c_->unixLabel,
                         &c_->netwareLabel})
      t->Disable();
    for (FixedText* t : {&c_->unit, &c_->generalHint, &c_->unixHint, &c_->netwareHint}) t->Hide();
    for (MoraEntryField& f : c_->attrs) f.Disable();
    c_->size.Disable();
  } else {
    fill_attributes();
    if (mode_ != kDisplayMode && !directory_) restrict_for_user();
  }
  if (cftype_ != GI_CF_TYPE_GEN || remote_ || directory_ || mode_ == kDisplayMode) c_->useActual.Disable();
  grey_check();
  if (mode_ == kDisplayMode) {
    c_->subdirs.Disable();
    c_->tokens.Disable();
    _setFocusControl(_okButton());
  } else {
    _setFocusControl(&c_->target);
  }
}

MicroObjectAttrWnd::~MicroObjectAttrWnd() { UI_TRACE("MicroObjectAttrWnd destructor"); }

void MicroObjectAttrWnd::_build() {
  UI_TRACE("MicroObjectAttrWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  Controls& c = *c_;
  const std::pair<FixedText*, std::array<int, 3>> labels[] = {
      {&c.actionLabel, {2, 2, 6356}},   {&c.sourceLabel, {2, 3, 5139}},  {&c.installLabel, {2, 4, 5120}},
      {&c.targetLabel, {2, 5, 6174}},   {&c.sizeLabel, {2, 6, 5131}},    {&c.unit, {4, 6, 5138}},
      {&c.ownerLabel, {2, 7, 5132}},    {&c.groupLabel, {2, 8, 5133}},   {&c.generalLabel, {2, 9, 5134}},
      {&c.generalHint, {4, 9, 5140}},   {&c.unixLabel, {2, 10, 5135}},   {&c.unixHint, {4, 10, 5141}},
      {&c.netwareLabel, {2, 11, 5136}}, {&c.netwareHint, {4, 11, 5142}}};
  for (const auto& [t, at] : labels) t->_setPositionAndStyle(g, at[0], at[1], 1, 1, ResID(at[2]), none);
  c.action._setPositionAndStyle(g, 3, 2, 3, 1, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  c.source._setPositionAndStyle(g, 3, 3, 3, 1, ResID(0), none);
  c.install._setPositionAndStyle(g, 3, 4, 3, 1, ResID(0), none);
  c.target._setPositionAndStyle(g, 3, 5, 3, 1, ResID(0), none);
  c.size._setPositionAndStyle(g, 3, 6, 1, 1, ResID(0), none);
  for (int i = 0; i < 5; ++i) c.attrs[i]._setPositionAndStyle(g, 3, 7 + i, 1, 1, ResID(0), none);
  c.subdirs._setPositionAndStyle(g, 2, 13, 4, 1, ResID(4085), none);
  c.tokens._setPositionAndStyle(g, 2, 14, 4, 1, ResID(4086), none);
  c.useActual._setPositionAndStyle(g, 2, 15, 4, 1, ResID(kUseActual), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(5, 30 * cell.width).setColumnWidth(6, cell.width).setRowHeight(12, cell.height);
  g->setRowHeight(16, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const auto& [t, cell_at] : labels) t->_migrate(canvas, at);
  c.action._migrate(canvas, at);
  for (SingleLineEdit* e : {&c.source, &c.install, &c.target, &c.size}) e->_migrate(canvas, at);
  for (MoraEntryField& f : c.attrs) f._migrate(canvas, at);
  for (CheckBox* b : {&c.subdirs, &c.tokens, &c.useActual}) b->_migrate(canvas, at, 1);
  _tidyUp();
}

void MicroObjectAttrWnd::fill() {
  Controls& c = *c_;
  for (SingleLineEdit* e : {&c.source, &c.install, &c.target}) e->SetTextLimit(255);
  c.source.SetText(directory_ ? "" : field(header_->source_name, 256).c_str());
  c.install.SetText(field(header_->remote_source, 256).c_str());
  c.target.SetText(field(header_->target_name, 256).c_str());
  read_only(&c.source);
  read_only(&c.size);
  c.source.Disable();
  c.size.Disable();
  if (!remote_ || mode_ == kDisplayMode) read_only(&c.install);
  if (!remote_) c.installLabel.Disable();
  if (mode_ == kDisplayMode) read_only(&c.target);
  if ((header_->objtype & UC_OT_TOKENS) != 0) c.tokens.SetChecked(1);
  if (directory_) c.tokens.Disable();
  if (header_->incsubdirs != 0) c.subdirs.SetChecked(1);
  if (directory_) {
    c.sourceLabel.Disable();
    read_only(&c.target);
  }
}

void MicroObjectAttrWnd::fill_attributes() {
  Controls& c = *c_;
  const AG_FILE_INFO& fi = header_->file_info;
  if (mode_ == kDisplayMode)
    for (FixedText* t : {&c.generalHint, &c.unixHint, &c.netwareHint}) t->Hide();
  const unsigned limits[5] = {8, 8, 6, 10, 7};
  for (int i = 0; i < 5; ++i) static_cast<SingleLineEdit*>(c.attr(i))->SetTextLimit(limits[i]);
  if (fi.override_attrs == 0 && !directory_) c.useActual.SetChecked(1);
  const uint8_t bits[5] = {CO_OVR_OWNER, CO_OVR_GROUP, CO_OVR_GENERAL, CO_OVR_MODE, CO_OVR_NETWARE};
  char general[8] = {}, unix_text[12] = {}, netware[9] = {};
  co_genatr_to_str(tws, fi.general_file_attr, general);
  co_uxatr_to_str(tws, fi.vantix_file_attr, unix_text);
  co_nwatr_to_str(tws, fi.nwext_file_attr, netware);
  const std::string values[5] = {field(fi.owner_name, 9), field(fi.group_name, 9), general, unix_text, netware};
  for (int i = 0; i < 5; ++i) {
    if ((fi.override_attrs & bits[i]) == 0 && wildcard_) continue;
    shown_[i] = values[i];
    static_cast<TextControl*>(c.attr(i))->SetText(shown_[i].c_str());
  }
  if (!wildcard_ && !directory_) {
    char size[16];
    std::snprintf(size, sizeof size, "%-9ld", static_cast<long>(static_cast<int32_t>(fi.size)));
    c.size.SetText(size);
  } else {
    c.sizeLabel.Disable();
    c.unit.Hide();
    c.size.Disable();
  }
}

void MicroObjectAttrWnd::restrict_for_user() {
  if (is_root()) return;
  read_only(c_->attr(kOwner));
  if (is_owner() || wildcard_) return;
  read_only(c_->attr(kGroup));
  read_only(c_->attr(kUnix));
  c_->unixHint.Hide();
}

bool MicroObjectAttrWnd::is_root() const { return std::strcmp(co_tcb(tws)->user, "root") == 0; }

bool MicroObjectAttrWnd::is_owner() const {
  return field(co_tcb(tws)->user, sizeof co_tcb(tws)->user) == field(header_->file_info.owner_name, 9);
}

bool MicroObjectAttrWnd::may_set_group() const { return is_root() || wildcard_ || is_owner(); }

void MicroObjectAttrWnd::grey_check() {
  bool refused = false;
  if (mode_ != kDisplayMode && remote_) {
    const std::string target = gi_text_of(&c_->target, 255), install = gi_text_of(&c_->install, 255);
    const std::string source = field(header_->source_name, 256);
    refused = target == install || ((target.empty() || install.empty()) && (source == install || source == target));
  }
  if (mode_ != kDisplayMode && !directory_ && c_->useActual.isChecked() != 0) {
    auto changed = [&](int i) {
      const std::string text = gi_text_of(c_->attr(i), 12);
      return !text.empty() && text != shown_[i];
    };
    refused = refused || changed(kGeneral) || changed(kNetware) ||
              (may_set_group() && (changed(kGroup) || changed(kUnix))) || (is_root() && changed(kOwner));
  }
  if (PushButton* ok = _okButton(); ok != nullptr) refused ? ok->Disable() : ok->Enable();
}

bool MicroObjectAttrWnd::store_attributes(ag_moh_info* copy) {
  AG_FILE_INFO& fi = copy->file_info;
  auto refuse = [&](unsigned message, int i) {
    mrxcv::MoraErrorBox box(this, kCatalog, message);
    c_->attrs[i].SetFocus();
    return false;
  };
  const std::string owner = gi_text_of(c_->attr(kOwner), 8), group = gi_text_of(c_->attr(kGroup), 8);
  const std::string general = gi_text_of(c_->attr(kGeneral), 6), unix_text = gi_text_of(c_->attr(kUnix), 10);
  const std::string netware = gi_text_of(c_->attr(kNetware), 7);
  if (may_set_group() || directory_) {
    if (!group.empty()) {
      copy_field(fi.group_name, sizeof fi.group_name, group);
      fi.override_attrs |= CO_OVR_GROUP;
    }
    if (!unix_text.empty()) {
      uint32_t mode = 0;
      const bool is_dir = (copy->objtype & UC_OT_FILE) == 0;
      if (co_str_to_uxatr(tws, unix_text.c_str(), &mode) != 0 || ((mode & kUnixDirectoryBit) != 0) != is_dir)
        return refuse(kIdsBadUnix, kUnix);
      fi.vantix_file_attr = mode;
      fi.override_attrs |= CO_OVR_MODE;
    }
  }
  if ((is_root() || directory_) && !owner.empty()) {
    copy_field(fi.owner_name, sizeof fi.owner_name, owner);
    fi.override_attrs |= CO_OVR_OWNER;
  }
  if (!general.empty()) {
    if (co_str_to_genatr(tws, general.c_str(), &fi.general_file_attr) != 0) return refuse(kIdsBadGeneral, kGeneral);
    fi.override_attrs |= CO_OVR_GENERAL;
  }
  if (!netware.empty()) {
    if (co_str_to_nwatr(tws, netware.c_str(), &fi.nwext_file_attr) != 0) return refuse(kIdsBadNetware, kNetware);
    fi.override_attrs |= CO_OVR_NETWARE;
  }
  return true;
}

bool MicroObjectAttrWnd::store(ag_moh_info* copy) {
  copy->incsubdirs = wildcard_ && c_->subdirs.isChecked() != 0 ? 1 : 0;
  const std::string target = gi_text_of(&c_->target, 255), install = gi_text_of(&c_->install, 255);
  if (!directory_) copy_field(copy->target_name, sizeof copy->target_name, target);
  copy_field(copy->remote_source, sizeof copy->remote_source, install);
  copy->objtype = static_cast<uint16_t>(c_->tokens.isChecked() != 0 ? copy->objtype | UC_OT_TOKENS
                                                                      : copy->objtype & ~UC_OT_TOKENS);
  const auto mismatch = [&](const char* name, Control* focus) {
    if (name[0] == '\0' || moh_check_wcards(tws, copy->source_name, name) == 0) return false;
    mrxcv::MoraErrorBox box(this, kCatalog, kIdsWildcards);
    focus->SetFocus();
    return true;
  };
  if (mismatch(copy->target_name, &c_->target)) return false;
  if (remote_ && mismatch(copy->remote_source, &c_->install)) return false;
  copy->file_info.override_attrs = 0;
  if (c_->useActual.isChecked() != 0) return true;
  return store_attributes(copy);
}

void MicroObjectAttrWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("MicroObjectAttrWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (id == kUseActual) return grey_check();
  if (id == button_id::kOk && mode_ != kDisplayMode) {
    ag_moh_info copy = *header_;
    if (!store(&copy)) return;
    gi_ag_capture_attr(&copy, 1);
    *header_ = copy;
  }
  MoraDlg::ButtonClick(event);
}

void MicroObjectAttrWnd::EditChange(ControlEvt event) {
  grey_check();
  MoraDlg::EditChange(event);
}
