// The CID programs dialog and its options dialog (see the header).
#include "ui/changefile_prep/mrxgipci.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/common/morafile.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned kOk = 4001, kTitleCatalog = 3115, kNoMemory = 3166, kNoInstall = 3824, kPartialTrio = 3825,
                   kCidTitle = 3812;
constexpr int kPciNoMemoryCode = 0x7001;
constexpr unsigned kTextChars = 255;
constexpr const char* kCopyLabel = "cid_profile";
constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;

unsigned short buttons_for(DialogMode mode) {
  return mode == kDisplayMode ? kButtons | MoraDlg::kNoCancel : kButtons;
}

HELP_TABLE_ENTRY g_cid_help[] = {{4511, 2355}, {4515, 2356}, {4516, 2357}, {4517, 2358}, {4529, 2359}, {4513, 2360},
                                 {4520, 2361}, {4521, 2362}, {4522, 2363}, {4530, 2364}, {4524, 2365}, {4525, 2366},
                                 {4527, 2367}, {4526, 2368}, {4001, 75},   {2, 76},      {4008, 78}};

// The four texts of one program; the companions have no response file.
struct ProgramTexts {
  char* program;
  char* parameters;
  char* workdir;
  char* rspfile;  // null for backup, remove, accept and uninstall
};

ProgramTexts texts_of(CID_PROG_RSP& p) { return {p.program, p.parameters, p.workdir, p.rspfile}; }
ProgramTexts texts_of(CID_PROG& p) { return {p.program, p.parameters, p.workdir, nullptr}; }

// The program behind an Options... button (not the maintenance systems).
ProgramTexts program_of(CID_PROFILE& p, unsigned button) {
  switch (button) {
    case CIDMicroObjectWnd::kInstallOptions: return texts_of(p.install);
    case CIDMicroObjectWnd::kBackupOptions: return texts_of(p.backup);
    case CIDMicroObjectWnd::kRemoveOptions: return texts_of(p.remove);
    case CIDMicroObjectWnd::kAcceptOptions: return texts_of(p.accept);
    default: return texts_of(p.uninstall);
  }
}

bool filled(const char* text) { return text[0] != '\0'; }

CID_PROFILE* copy_of(const CID_PROFILE* from) {
  auto* to = static_cast<CID_PROFILE*>(co_malloc(tws, sizeof(CID_PROFILE), CO_TSKMEM, kCopyLabel));
  if (to != nullptr) std::memcpy(to, from, sizeof(CID_PROFILE));
  return to;
}

}  // namespace

bool cid_add_maint(CID_PROFILE& profile, std::string_view name) {
  // Eight is all the record holds, whatever offered Add.
  if (name.empty() || profile.maint_count >= CID_MAINT_MAX) return false;
  CID_PROG_RSP& entry = profile.maint[profile.maint_count];
  std::memset(&entry, 0, sizeof entry);
  co::bytes::field_put(entry.program, kTextChars + 1, name);
  ++profile.maint_count;
  return true;
}

bool cid_delete_maint(CID_PROFILE& profile, int index) {
  const int n = std::min<int>(profile.maint_count, CID_MAINT_MAX);
  if (index < 0 || index >= n) return false;
  std::copy(profile.maint + index + 1, profile.maint + n, profile.maint + index);
  std::memset(&profile.maint[n - 1], 0, sizeof profile.maint[0]);
  profile.maint_count = static_cast<uint16_t>(n - 1);
  return true;
}

// ---- the contents dialog ------------------------------------------------------

CIDMicroObjectWnd::CIDMicroObjectWnd(Window* parent, DialogMode mode, CID_PROFILE* profile)
    : MoraDlg(parent, mode == kDisplayMode ? 1104 : 1101, kCidTitle, 0,
              static_cast<unsigned short>(std::size(g_cid_help)), g_cid_help, buttons_for(mode), 0),
      profile_(profile),
      mode_(mode),
      installLabel_(this, ResID(4512)),
      backupLabel_(this, ResID(4514)),
      removeLabel_(this, ResID(4518)),
      acceptLabel_(this, ResID(4519)),
      uninstallLabel_(this, ResID(4528)),
      maintLabel_(this, ResID(4523)),
      install_(this, kInstall, kFieldAnyText, nullptr, mode),
      backup_(this, kBackup, kFieldAnyText, nullptr, mode),
      remove_(this, kRemove, kFieldAnyText, nullptr, mode),
      accept_(this, kAccept, kFieldAnyText, nullptr, mode),
      uninstall_(this, kUninstall, kFieldAnyText, nullptr, mode),
      maint_(this, kMaintSys, mode),
      installOptions_(this, ResID(kInstallOptions)),
      backupOptions_(this, ResID(kBackupOptions)),
      removeOptions_(this, ResID(kRemoveOptions)),
      acceptOptions_(this, ResID(kAcceptOptions)),
      uninstallOptions_(this, ResID(kUninstallOptions)),
      maintOptions_(this, ResID(kMaintOptions)),
      add_(this, ResID(kAdd)),
      delete_(this, ResID(kDelete)) {
  UI_TRACE("CIDMicroObjectWnd constructor");
  _build();
  if ((work_ = copy_of(profile_)) == nullptr) {
    ErrConstruction(kPciNoMemoryCode, kTitleCatalog, kNoMemory);
    return;
  }
  InitChangeFileDlg();
  CheckMaintSysCombo();
  SetButtons();
  for (MoraEntryField* f : {&install_, &backup_, &remove_, &accept_, &uninstall_}) f->edit()->_setEnterButton(_okButton());
  _setFocusControl(mode_ == kDisplayMode ? static_cast<Control*>(_okButton()) : install_.edit());
}

CIDMicroObjectWnd::~CIDMicroObjectWnd() {
  UI_TRACE("CIDMicroObjectWnd destructor");
  if (work_ != nullptr) co_free_int(tws, work_, kCopyLabel);
}

void CIDMicroObjectWnd::_build() {
  UI_TRACE("CIDMicroObjectWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  struct Row {
    FixedText* label;
    unsigned label_text;
    Control* field;
    PushButton* button;
  };
  const Row rows[] = {
      {&installLabel_, 4512, install_.edit(), &installOptions_},
      {&backupLabel_, 4514, backup_.edit(), &backupOptions_},
      {&removeLabel_, 4518, remove_.edit(), &removeOptions_},
      {&acceptLabel_, 4519, accept_.edit(), &acceptOptions_},
      {&uninstallLabel_, 4528, uninstall_.edit(), &uninstallOptions_},
      {&maintLabel_, 4523, nullptr, &maintOptions_},
      {nullptr, 0, nullptr, &add_},
      {nullptr, 0, nullptr, &delete_},
  };
  MoraEntryField* fields[] = {&install_, &backup_, &remove_, &accept_, &uninstall_};
  int row = 2;
  for (size_t i = 0; i < std::size(rows); ++i, row += 2) {
    const Row& r = rows[i];
    if (r.label != nullptr) r.label->_setPositionAndStyle(g, 2, row, 1, 1, ResID(r.label_text), none);
    if (i < std::size(fields)) fields[i]->_setPositionAndStyle(g, 4, row, 3, 1, ResID(0), none);
    r.button->_setPositionAndStyle(g, 8, row, 1, 1, ResID(r.button->GetID()), none);
  }
  maint_._setPositionAndStyle(g, 4, 12, 3, 1, ResID(0), ComboBox::_platformStyle(DropDownCombo));
  for (MoraEntryField* f : fields) f->GetControl()->_platform()->setMinimumSize(corbel::Size{320, 0});
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const Row& r : rows) {
    if (r.label != nullptr) r.label->_migrate(canvas, at);
    r.button->_migrate(canvas, at, 1);
  }
  for (MoraEntryField* f : fields) f->_migrate(canvas, at);
  maint_._migrate(canvas, at);
  _tidyUp();
}

void CIDMicroObjectWnd::InitChangeFileDlg() {
  struct Field {
    MoraEntryField* field;
    const char* name;
    PushButton* options;
  };
  const Field fields[] = {{&install_, work_->install.program, &installOptions_},
                          {&backup_, work_->backup.program, &backupOptions_},
                          {&remove_, work_->remove.program, &removeOptions_},
                          {&accept_, work_->accept.program, &acceptOptions_},
                          {&uninstall_, work_->uninstall.program, &uninstallOptions_}};
  for (const Field& f : fields) {
    f.field->edit()->SetTextLimit(kTextChars);
    f.field->edit()->SetText(std::string(f.name, strnlen(f.name, kTextChars)).c_str());
    gi_enable(*f.options, filled(f.name));
  }
  maint_.SetTextLimit(kTextChars);
  InitMaintSysCombo();
  // The list is filled without a choice: Options... waits for a system to
  // be picked or typed.
  gi_enable(maintOptions_, work_->maint_count != 0 && !gi_text_of(maint_, kTextChars).empty());
}

void ProgramNameCombo::_migrate(corbel::Canvas* canvas, Point offset) {
  MoraCombo::_migrate(canvas, offset);
  if (auto* combo = static_cast<corbel::ComboBox*>(_platform())) combo->setPickableWhenReadOnly().setFilledWithoutChoice();
}

void CIDMicroObjectWnd::InitMaintSysCombo() {
  // A record read from elsewhere may claim more entries than it has room for.
  work_->maint_count = std::min(work_->maint_count, CID_MAINT_MAX);
  for (uint16_t i = 0; i < work_->maint_count; ++i) {
    const char* name = work_->maint[i].program;
    maint_.AddString(std::string(name, strnlen(name, kTextChars)).c_str(), -1);
  }
}

bool CIDMicroObjectWnd::maint_listed(const std::string& name) {
  for (uint16_t i = 0; i < work_->maint_count; ++i)
    if (name == work_->maint[i].program) return true;
  return false;
}

void CIDMicroObjectWnd::CheckMaintSysCombo() {
  const uint16_t n = work_->maint_count;
  addAllowed_ = mode_ != kDisplayMode && n < CID_MAINT_MAX;
  deleteAllowed_ = mode_ != kDisplayMode && n != 0 && n < CID_MAINT_MAX && maint_listed(maintName_);
}

void CIDMicroObjectWnd::SetButtons() {
  gi_enable(delete_, deleteAllowed_);
  gi_enable(add_, addAllowed_);
}

void CIDMicroObjectWnd::EditChange(ControlEvt event) {
  if (work_ == nullptr || mode_ == kDisplayMode) return MoraDlg::EditChange(event);
  const auto id = static_cast<unsigned>(event.GetControlID());
  struct Field {
    unsigned id;
    MoraEntryField* field;
    char* name;
    PushButton* options;
  };
  const Field fields[] = {{kInstall, &install_, work_->install.program, &installOptions_},
                          {kBackup, &backup_, work_->backup.program, &backupOptions_},
                          {kRemove, &remove_, work_->remove.program, &removeOptions_},
                          {kAccept, &accept_, work_->accept.program, &acceptOptions_},
                          {kUninstall, &uninstall_, work_->uninstall.program, &uninstallOptions_}};
  for (const Field& f : fields) {
    if (f.id != id) continue;
    const std::string text = gi_text_of(*f.field->edit(), kTextChars);
    gi_enable(*f.options, !text.empty());
    co::bytes::field_put(f.name, kTextChars + 1, text);
    return;
  }
  if (id != kMaintSys) return MoraDlg::EditChange(event);
  const std::string text = gi_text_of(maint_, kTextChars);
  if (text.empty()) {
    maintOptions_.Disable();
    return;
  }
  maintName_ = text;
  if (maint_.GetCount() == 0) return;
  if (maint_listed(text)) {
    maintOptions_.Enable();
  } else {
    maintOptions_.Disable();
    delete_.Disable();
  }
}

void CIDMicroObjectWnd::ListBoxSel(ControlEvt event) {
  if (static_cast<unsigned>(event.GetControlID()) != kMaintSys) return MoraDlg::ListBoxSel(event);
  if (work_ == nullptr) return;
  // A pick shows that system's options in every mode (a read-only list
  // has no text of its own: the entry names it).
  const int at = maint_.GetCurrentIndex();
  if (at >= 0 && at < work_->maint_count) maintName_ = work_->maint[at].program;
  gi_enable(maintOptions_, !maintName_.empty());
  if (mode_ != kDisplayMode) delete_.Enable();
}

void CIDMicroObjectWnd::AddMaintSysProgram() {
  const std::string text = gi_text_of(maint_, kTextChars);
  if (!cid_add_maint(*work_, text)) return;
  maint_.AddString(text.c_str(), -1);
  maintOptions_.Enable();
  maintName_ = text;
  CheckMaintSysCombo();
  SetButtons();
}

void CIDMicroObjectWnd::DelMaintSysProgram() {
  const int at = maint_.GetCurrentIndex();
  if (!cid_delete_maint(*work_, at)) return;
  maint_.DelString(at);
  maint_.SetText("");
  maintName_.clear();
  maintOptions_.Disable();
  CheckMaintSysCombo();
  SetButtons();
}

void CIDMicroObjectWnd::DisplayOptionDlg(unsigned title_id, unsigned button_id) {
  const bool maintenance = button_id == kMaintOptions;
  std::string name = maintenance ? maintName_ : program_of(*work_, button_id).program;
  CIDMicroObjectOptionWnd dialog(this, mode_, static_cast<unsigned short>(title_id));
  dialog.InitOptionDlg(name.data(), button_id, work_, mode_);
  dialog.show_response_row(button_id == kInstallOptions || maintenance);
  dialog.Show(0);
}

bool CIDMicroObjectWnd::programs_valid() {
  if (!filled(work_->install.program)) {
    MoraErrorBox(this, kTitleCatalog, kNoInstall);
    install_.edit()->SetFocus();
    return false;
  }
  const bool backup = filled(work_->backup.program), remove = filled(work_->remove.program),
             accept = filled(work_->accept.program);
  if (backup == remove && remove == accept) return true;
  MoraErrorBox(this, kTitleCatalog, kPartialTrio);
  (!backup ? backup_ : !remove ? remove_ : accept_).edit()->SetFocus();
  return false;
}

void CIDMicroObjectWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("CIDMicroObjectWnd::ButtonClick");
  struct Options {
    unsigned button, title;
  };
  static constexpr Options kOptions[] = {{kInstallOptions, 3813}, {kBackupOptions, 3814}, {kRemoveOptions, 3816},
                                         {kAcceptOptions, 3815},  {kUninstallOptions, 3818}, {kMaintOptions, 3817}};
  const auto id = static_cast<unsigned>(event.GetControlID());
  if (work_ != nullptr) {
    for (const Options& o : kOptions)
      if (o.button == id) return DisplayOptionDlg(o.title, o.button);
    switch (id) {
      case kAdd:
        if (mode_ != kDisplayMode) AddMaintSysProgram();
        return;
      case kDelete:
        if (mode_ != kDisplayMode) DelMaintSysProgram();
        return;
      case kOk:
        if (mode_ == kDisplayMode) break;
        if (!programs_valid()) return;
        std::memcpy(profile_, work_, sizeof(CID_PROFILE));
        break;
      default: break;
    }
  }
  MoraDlg::ButtonClick(event);
}

// ---- the options dialog -------------------------------------------------------

CIDMicroObjectOptionWnd::CIDMicroObjectOptionWnd(Window* parent, DialogMode mode, unsigned short title_id)
    : MoraDlg(parent, mode == kDisplayMode ? 1105 : 1102, title_id, 0, 0, nullptr, buttons_for(mode), 0),
      mode_(mode),
      help_{{kName, title_id}, {kFind, 2369}, {kName, 2370}, {kParameters, 2371}, {kResponse, 2372},
            {kWorkDir, 2373}, {4001, 75},     {2, 76},       {4008, title_id}},
      name_(this, ResID(kName), mode),
      parametersLabel_(this, ResID(4532)),
      workDirLabel_(this, ResID(4533)),
      responseLabel_(this, ResID(kResponseLabel)),
      parameters_(this, kParameters, kFieldAnyText, nullptr, mode),
      workDir_(this, kWorkDir, kFieldAnyText, nullptr, mode),
      response_(this, kResponse, kFieldAnyText, nullptr, mode),
      find_(this, ResID(kFind)) {
  UI_TRACE("CIDMicroObjectOptionWnd constructor");
  ChangeHelpTable(static_cast<unsigned short>(std::size(help_)), help_);
  _build();
  for (MoraEntryField* f : {&parameters_, &workDir_, &response_}) {
    f->edit()->SetTextLimit(kTextChars);
    f->edit()->_setEnterButton(_okButton());
  }
  name_.SetTextLimit(kTextChars);
  _setFocusControl(mode_ == kDisplayMode ? static_cast<Control*>(_okButton()) : parameters_.edit());
}

CIDMicroObjectOptionWnd::~CIDMicroObjectOptionWnd() {
  UI_TRACE("CIDMicroObjectOptionWnd destructor");
  if (copy_ != nullptr) co_free_int(tws, copy_, kCopyLabel);
}

void CIDMicroObjectOptionWnd::_build() {
  UI_TRACE("CIDMicroObjectOptionWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  name_._setPositionAndStyle(g, 2, 2, 6, 1, ResID(0), none);
  parametersLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(4532), none);
  parameters_._setPositionAndStyle(g, 4, 4, 2, 1, ResID(0), none);
  workDirLabel_._setPositionAndStyle(g, 2, 6, 1, 1, ResID(4533), none);
  workDir_._setPositionAndStyle(g, 4, 6, 2, 1, ResID(0), none);
  responseLabel_._setPositionAndStyle(g, 2, 8, 1, 1, ResID(kResponseLabel), none);
  response_._setPositionAndStyle(g, 4, 8, 2, 1, ResID(0), none);
  find_._setPositionAndStyle(g, 7, 8, 1, 1, ResID(kFind), none);
  for (MoraEntryField* f : {&parameters_, &workDir_, &response_})
    f->GetControl()->_platform()->setMinimumSize(corbel::Size{320, 0});
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  name_._migrate(canvas, at);
  for (FixedText* t : {&parametersLabel_, &workDirLabel_, &responseLabel_}) t->_migrate(canvas, at);
  for (MoraEntryField* f : {&parameters_, &workDir_, &response_}) f->_migrate(canvas, at);
  find_._migrate(canvas, at, 1);
  _tidyUp();
}

void CIDMicroObjectOptionWnd::InitOptionDlg(char* name, unsigned button_id, CID_PROFILE* work, DialogMode mode) {
  button_ = button_id;
  work_ = work;
  mode_ = mode;
  if ((copy_ = copy_of(work)) == nullptr) {
    ErrConstruction(kPciNoMemoryCode, kTitleCatalog, kNoMemory);
    return;
  }
  if (mode_ == kDisplayMode) find_.Hide();
  name_.SetText(name);
  ProgramTexts texts{nullptr, nullptr, nullptr, nullptr};
  if (button_ == CIDMicroObjectWnd::kMaintOptions) {
    // Several entries may share the name: the last one's texts show.
    for (uint16_t i = 0; i < copy_->maint_count; ++i)
      if (std::strcmp(copy_->maint[i].program, name) == 0) texts = texts_of(copy_->maint[i]);
  } else {
    texts = program_of(*copy_, button_);
  }
  if (texts.program == nullptr) return;
  parameters_.edit()->SetText(texts.parameters);
  workDir_.edit()->SetText(texts.workdir);
  if (texts.rspfile != nullptr) response_.edit()->SetText(texts.rspfile);
}

void CIDMicroObjectOptionWnd::show_response_row(bool shown) {
  if (shown) return;
  responseLabel_.Hide();
  response_.Hide();
  find_.Hide();
}

void CIDMicroObjectOptionWnd::GetOptionDlgOpt(char* name) {
  if (mode_ != kDisplayMode) {
    const std::string parameters = gi_text_of(*parameters_.edit(), kTextChars), workdir = gi_text_of(*workDir_.edit(), kTextChars),
                      rspfile = gi_text_of(*response_.edit(), kTextChars);
    auto store = [&](const ProgramTexts& t) {
      co::bytes::field_put(t.parameters, kTextChars + 1, parameters);
      co::bytes::field_put(t.workdir, kTextChars + 1, workdir);
      if (t.rspfile != nullptr) co::bytes::field_put(t.rspfile, kTextChars + 1, rspfile);
    };
    if (button_ == CIDMicroObjectWnd::kMaintOptions) {
      for (uint16_t i = 0; i < copy_->maint_count; ++i)
        if (std::strcmp(copy_->maint[i].program, name) == 0) store(texts_of(copy_->maint[i]));
    } else {
      store(program_of(*copy_, button_));
    }
  }
  std::memcpy(work_, copy_, sizeof(CID_PROFILE));
}

void CIDMicroObjectOptionWnd::find_response_file() {
  LocalFilename file;
  FindFileWnd dialog(this, 0, kCidTitle, kTitleCatalog, nullptr, &file);
  dialog.Show(0);
  char chosen[FILENAME_CHARS] = {};
  if (dialog.Result() != kOk || file.GetFileName(chosen) != 0) return;
  response_.edit()->SetText(std::string(chosen, strnlen(chosen, kTextChars)).c_str());
}

void CIDMicroObjectOptionWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("CIDMicroObjectOptionWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  if (copy_ != nullptr && id == kFind) return find_response_file();
  if (copy_ != nullptr && id == kOk) {
    std::string name = gi_text_of(name_, kTextChars);
    GetOptionDlgOpt(name.data());
  }
  MoraDlg::ButtonClick(event);
}
