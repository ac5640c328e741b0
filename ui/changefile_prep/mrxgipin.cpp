// The change-management options dialog (see the header).
#include "ui/changefile_prep/mrxgipin.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "platform/corbel/control.h"
#include "ui/changefile_prep/mrxgiphw.h"
#include "ui/changefile_prep/mrxgimnt.h"
#include "ui/changefile_prep/mrxgipid.h"
#include "ui/changefile_prep/mrxgipsw.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

namespace {

constexpr unsigned kPinOk = 4001, kSoftware = 4091, kHardware = 4092, kRequest = 4469, kInstall = 4303, kAccept = 4304,
                   kRemoveScripts = 4305, kUninstall = 4306, kExportList = 5487, kHistory = 5546, kActivable = 5547,
                   kRemovable = 4048, kInteractive = 5548, kReboot = 5144, kAll = 5549, kNobody = 5488;
constexpr unsigned kPinTitleCatalog = 3115, kPinNoMemory = 3166;
constexpr int kNoMemoryCode = 0x7001;
constexpr uint32_t kInteractiveBit = 0x01, kNotRemovableBit = 0x02, kNotActivableBit = 0x04, kHistoryBit = 0x08,
                   kAllAuthorizeBit = 0x20;
constexpr const char* kSwpLabel = "swp_array";
constexpr const char* kHwpLabel = "hwp_array";
constexpr const char* kRdirLabel = "rdir_array";
constexpr const char* kCopyLabel = "changefile";

HELP_TABLE_ENTRY g_install_help[] = {{4091, 201},  {4092, 202},  {4469, 208},  {4303, 203},  {4304, 204},
                                     {4305, 205},  {4306, 206},  {4307, 207},  {5545, 5518}, {5546, 5519},
                                     {5547, 5520}, {4048, 5521}, {5548, 5522}, {5549, 5523}, {5488, 5524},
                                     {5144, 2853}, {4001, 75},   {2, 76},      {4008, 3055}};

// The scripts of one operation: its button, the title of DriverWnd and
// the two texts of the unpack header (the activation has no second).
struct ScriptUse {
  unsigned button, title;
  char* (*first)(AG_UNPK_HEADER&);
  char* (*second)(AG_UNPK_HEADER&);
};
const ScriptUse kScriptUses[] = {
    {kInstall, 3056, [](AG_UNPK_HEADER& h) { return h.scripts.preinstall; },
     [](AG_UNPK_HEADER& h) { return h.scripts.postinstall; }},
    {kAccept, 3057, [](AG_UNPK_HEADER& h) { return h.scripts.preaccept; },
     [](AG_UNPK_HEADER& h) { return h.scripts.postaccept; }},
    {kRemoveScripts, 3058, [](AG_UNPK_HEADER& h) { return h.scripts.preremove; },
     [](AG_UNPK_HEADER& h) { return h.scripts.postremove; }},
    {kUninstall, 3059, [](AG_UNPK_HEADER& h) { return h.scripts.preuninstall; },
     [](AG_UNPK_HEADER& h) { return h.scripts.postuninstall; }},
    {PrepInstallWnd::kActivate, 3060, [](AG_UNPK_HEADER& h) { return h.preactivate; },
     [](AG_UNPK_HEADER&) -> char* { return nullptr; }},
};

// A copy of `count` records of `size` bytes in task memory; null for none
// (and `ok` false when it could not be made).
template <typename T>
T* copy_array(const T* from, uint16_t count, const char* label, bool& ok) {
  if (count == 0 || from == nullptr) return nullptr;
  auto* to = static_cast<T*>(co_malloc(tws, uint32_t{count} * sizeof(T), CO_TSKMEM, label));
  if (to == nullptr) {
    ok = false;
    return nullptr;
  }
  std::memcpy(to, from, uint32_t{count} * sizeof(T));
  return to;
}

template <typename T>
void release(T*& array, const char* label) {
  if (array != nullptr) co_free_int(tws, array, label);
  array = nullptr;
}

}  // namespace

PrepInstallWnd::PrepInstallWnd(Window* parent, cf_summary* summary, AG_UNPK_HEADER* header, DialogMode mode)
    : MoraDlg(parent, 207, 3055, 0, static_cast<unsigned short>(std::size(g_install_help)), g_install_help,
              mode == kDisplayMode ? kButtonOk | kButtonHelp : kButtonOk | kButtonCancel | kButtonHelp, 0),
      summary_(summary),
      header_(header),
      mode_(mode),
      prereqLabel_(this, ResID(4023)),
      commandsLabel_(this, ResID(4025)),
      scriptsLabel_(this, ResID(4024)),
      remoteLabel_(this, ResID(4022)),
      authorizeLabel_(this, ResID(5550)),
      software_(this, ResID(kSoftware)),
      hardware_(this, ResID(kHardware)),
      request_(this, ResID(kRequest)),
      install_(this, ResID(kInstall)),
      accept_(this, ResID(kAccept)),
      remove_(this, ResID(kRemoveScripts)),
      uninstall_(this, ResID(kUninstall)),
      activate_(this, ResID(kActivate)),
      exportList_(this, ResID(kExportList)),
      history_(this, ResID(kHistory)),
      activable_(this, ResID(kActivable)),
      removable_(this, ResID(kRemovable)),
      interactive_(this, ResID(kInteractive)),
      reboot_(this, ResID(kReboot)),
      all_(this, ResID(kAll)),
      nobody_(this, ResID(kNobody)) {
  UI_TRACE("PrepInstallWnd constructor");
  _build();
  if (!copy_records()) {
    ErrConstruction(kNoMemoryCode, kPinTitleCatalog, kPinNoMemory);
    return;
  }
  reboot_.SetChecked(summary_->envelope.reboot_required != 0 ? 1 : 0);
  if (mode_ == kDisplayMode) {
    for (Control* c : std::initializer_list<Control*>{&reboot_, &history_, &activable_, &removable_, &interactive_,
                                                      &all_, &nobody_, &authorizeLabel_})
      c->Disable();
  }
  if (header_ == nullptr)
    for (PushButton* b : {&install_, &accept_, &remove_, &uninstall_, &activate_}) b->Disable();
  OS_ENTER_ACCEL(&reboot_, _okButton());
  flags_ = summary_->envelope.flags;
  set_default_check();
  _setFocusControl(&software_);
}

PrepInstallWnd::~PrepInstallWnd() {
  UI_TRACE("PrepInstallWnd destructor");
  if (work_ != nullptr) {
    release(work_->swp, kSwpLabel);
    release(work_->hwp, kHwpLabel);
    release(work_->rdir, kRdirLabel);
    co_free_int(tws, work_, kCopyLabel);
  }
  if (workHeader_ != nullptr) co_free_int(tws, workHeader_, kCopyLabel);
}

bool PrepInstallWnd::copy_records() {
  work_ = static_cast<cf_summary*>(co_malloc(tws, sizeof(cf_summary), CO_TSKMEM, kCopyLabel));
  if (work_ == nullptr) return false;
  std::memcpy(static_cast<void*>(work_), summary_, sizeof(cf_summary));
  // Until the copies exist the working record owns no array.
  work_->swp = nullptr;
  work_->hwp = nullptr;
  work_->rdir = nullptr;
  if (header_ != nullptr) {
    workHeader_ = static_cast<AG_UNPK_HEADER*>(co_malloc(tws, sizeof(AG_UNPK_HEADER), CO_TSKMEM, kCopyLabel));
    if (workHeader_ == nullptr) return false;
    std::memcpy(workHeader_, header_, sizeof(AG_UNPK_HEADER));
  }
  const CF_ENVELOPE& env = summary_->envelope;
  bool ok = true;
  work_->swp = copy_array(summary_->swp, env.numswprereqs, kSwpLabel, ok);
  work_->hwp = copy_array(summary_->hwp, env.numhwprereqs, kHwpLabel, ok);
  work_->rdir = copy_array(summary_->rdir, env.numremotedirs, kRdirLabel, ok);
  // The copies hold exactly the records in use.
  work_->swp_count = env.numswprereqs;
  work_->hwp_count = env.numhwprereqs;
  work_->rdir_count = env.numremotedirs;
  return ok;
}

void PrepInstallWnd::_build() {
  UI_TRACE("PrepInstallWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // Labels in column 2, each group's buttons from the label's row in
  // columns 4 to 6, an empty row between groups.
  const struct {
    FixedText* label;
    unsigned text;
    std::initializer_list<PushButton*> buttons;
  } groups[] = {{&prereqLabel_, 6292, {&software_, &hardware_}},
                {&commandsLabel_, 6293, {&request_}},
                {&scriptsLabel_, 6294, {&install_, &accept_, &remove_, &uninstall_, &activate_}},
                {&remoteLabel_, 6295, {&exportList_}}};
  int row = 2;
  for (const auto& group : groups) {
    group.label->_setPositionAndStyle(g, 2, row, 1, 1, ResID(group.text), none);
    for (PushButton* b : group.buttons) {
      b->_setPositionAndStyle(g, 4, row++, 3, 1, ResID(b->GetID()), none);
    }
    ++row;
  }
  row += 2;
  authorizeLabel_._setPositionAndStyle(g, 5, row++, 1, 1, ResID(6296), none);
  const int options = row;
  for (CheckBox* b : {&history_, &activable_, &removable_, &interactive_, &reboot_})
    b->_setPositionAndStyle(g, 2, row++, 3, 1, ResID(b->GetID()), none);
  all_._setPositionAndStyle(g, 6, options, 1, 1, ResID(kAll), none);
  nobody_._setPositionAndStyle(g, 6, options + 1, 1, 1, ResID(kNobody), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(7, cell.width).setRowHeight(row, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&prereqLabel_, &commandsLabel_, &scriptsLabel_, &remoteLabel_, &authorizeLabel_})
    t->_migrate(canvas, at);
  for (const auto& group : groups)
    for (PushButton* b : group.buttons) b->_migrate(canvas, at, 1);
  for (CheckBox* b : {&history_, &activable_, &removable_, &interactive_, &reboot_}) b->_migrate(canvas, at, 1);
  for (RadioButton* b : {&all_, &nobody_}) {
    b->_migrate(canvas, at, 1);
    // set_radio keeps the one selected button.
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  _tidyUp();
}

void PrepInstallWnd::set_radio(int control_id) {
  const bool all = static_cast<unsigned>(control_id) == kAll;
  all_.SetState(all ? 1 : 0);
  nobody_.SetState(all ? 0 : 1);
  flags_ = all ? flags_ | kAllAuthorizeBit : flags_ & ~kAllAuthorizeBit;
}

void PrepInstallWnd::set_default_check() {
  history_.SetChecked((flags_ & kHistoryBit) != 0 ? 1 : 0);
  activable_.SetChecked((flags_ & kNotActivableBit) == 0 ? 1 : 0);
  removable_.SetChecked((flags_ & kNotRemovableBit) == 0 ? 1 : 0);
  interactive_.SetChecked((flags_ & kInteractiveBit) != 0 ? 1 : 0);
  const bool all = (flags_ & kAllAuthorizeBit) != 0;
  all_.SetState(all ? 1 : 0);
  nobody_.SetState(all ? 0 : 1);
}

void PrepInstallWnd::scripts(unsigned id) {
  for (const ScriptUse& use : kScriptUses) {
    if (use.button != id) continue;
    DriverWnd dialog(this, use.first(*workHeader_), use.second(*workHeader_), use.title, mode_, DriverWnd::kScripts);
    dialog.Show(0);
    return;
  }
}

void PrepInstallWnd::ok() {
  // An option box sets its bit from its state; a greyed one may only
  // clear the bit its state stands for, never set one.
  const struct {
    CheckBox* box;
    uint32_t bit;
    bool set_when_checked;
  } options[] = {{&interactive_, kInteractiveBit, true},
                 {&removable_, kNotRemovableBit, false},
                 {&activable_, kNotActivableBit, false},
                 {&history_, kHistoryBit, true}};
  for (const auto& o : options) {
    const bool bit_set = (o.box->isChecked() != 0) == o.set_when_checked;
    if (!bit_set) flags_ &= ~o.bit;
    else if (OS_IS_GREYED(o.box) == 0) flags_ |= o.bit;
  }
  if (mode_ == kDisplayMode) return;
  work_->envelope.reboot_required = reboot_.isChecked() != 0 ? 1 : 0;
  work_->envelope.flags = flags_;
  release(summary_->swp, kSwpLabel);
  release(summary_->hwp, kHwpLabel);
  release(summary_->rdir, kRdirLabel);
  std::memcpy(static_cast<void*>(summary_), work_, sizeof(cf_summary));
  if (header_ != nullptr) std::memcpy(header_, workHeader_, sizeof(AG_UNPK_HEADER));
  // The caller owns the arrays now.
  work_->swp = nullptr;
  work_->hwp = nullptr;
  work_->rdir = nullptr;
}

void PrepInstallWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("PrepInstallWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  switch (id) {
    case kAll:
    case kNobody: set_radio(static_cast<int>(id)); return;
    case kSoftware: {
      if (mode_ != kDisplayMode) ChangePointer(tws->busy_pointer);
      PrepSWPrereqWnd dialog(this, work_, mode_);
      if (mode_ != kDisplayMode) ChangePointer(tws->normal_pointer);
      dialog.Show(0);
      return;
    }
    case kHardware: {
      PrepHWPrereqWnd dialog(this, work_, mode_);
      dialog.Show(0);
      return;
    }
    case kRequest: {
      DriverWnd dialog(this, work_->envelope.prereq_cmd, work_->envelope.postreq_cmd, 3667, mode_,
                       DriverWnd::kRequestCommands);
      dialog.Show(0);
      return;
    }
    case kInstall:
    case kAccept:
    case kRemoveScripts:
    case kUninstall:
    case kActivate:
      if (workHeader_ != nullptr) scripts(id);
      return;
    case kExportList: {
      MountWnd dialog(this, work_, mode_);
      dialog.Show(0);
      return;
    }
    case kPinOk: ok(); break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}
