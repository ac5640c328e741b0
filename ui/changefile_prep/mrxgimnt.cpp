// The remote directories of a change file (see the header).
#include "ui/changefile_prep/mrxgimnt.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "ui/changefile_prep/mrxgipat.h"
#include "ui/changefile_prep/mrxgipro.h"
#include "ui/common/morabox.h"
#include "ui/common/moraedls.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

namespace {

constexpr unsigned kMntOk = 4001, kMntEnter = 4437, kMntAdd = kRecordAdd, kMntRemove = kRecordRemove,
                   kMntUpdate = kRecordUpdate,
                   kMntList = 5489, kMntTitles = 4430;
constexpr unsigned kMntTitle = 7130, kMntViewTitle = 7131, kIdsExportTaken = 7134, kIdsFsTaken = 7135,
                   kIdsTooMany = 7136, kIdsMntNoMemory = 3168;
constexpr FieldType kFieldServer = 8;  // no "/", "*" or "?"
constexpr size_t kPathChars = 255, kOptionChars = 63;
constexpr const char* kMntLabel = "rdir_array";

HELP_TABLE_ENTRY g_mnt_help[] = {{4104, 5220}, {4055, 5221}, {5480, 5222}, {4000, 5226}, {5497, 5227},
                                 {5499, 5228}, {5541, 5229}, {5543, 5230}, {5352, 5897}, {4104, 5220},
                                 {5480, 5222}, {4001, 5223}, {2, 5224},    {4008, 7130}};
HELP_TABLE_ENTRY g_mnt_view_help[] = {{4000, 5226}, {5497, 5227}, {5499, 5228}, {5541, 5229},
                                      {5543, 5230}, {5352, 5897}, {4001, 5223}, {4008, 7131}};

}  // namespace

// ---- MountContents ----

MountContents::MountContents(MountWnd* owner) : TitledContentsList(GI_MAX_RDIR, 0, 2, 0, 84, 84), owner_(owner) {}

void MountContents::QueryItemText(TextOut& out, void* item, int column) {
  const auto* r = static_cast<const RDIR*>(item);
  const char* cell = column == 0 ? r->exported_dir : column == 1 ? r->mounted_fs : "";
  if (column > 1) UI_TRC(3, "MountContents", "Bad column = %d", column);
  out.put(cell);
}

void MountContents::ColListBoxSel(void*, int) { owner_->set_mount_buttons(); }

// ---- MountWnd ----

MountWnd::MountWnd(Window* parent, cf_summary* cf, DialogMode mode)
    : MoraDlg(parent, mode == kDisplayMode ? kViewDialogId : kDialogId, mode == kDisplayMode ? kMntViewTitle : kMntTitle,
              0, gi_mode_dialog(mode, g_mnt_help, g_mnt_view_help).help_entries,
              gi_mode_dialog(mode, g_mnt_help, g_mnt_view_help).help_table,
              gi_mode_dialog(mode, g_mnt_help, g_mnt_view_help).buttons, 0),
      exportedLabel_(this, ResID(4022)),
      exportOptLabel_(this, ResID(4023)),
      fsLabel_(this, ResID(4024)),
      mountOptLabel_(this, ResID(4025)),
      serverLabel_(this, ResID(4026)),
      cf_(cf),
      mode_(mode),
      list_(this, ResID(kMntList)),
      contents_(this),
      server_(this, ResID(5352), kFieldServer, nullptr, 1),
      exported_(this, ResID(5497), kFieldAnyText, nullptr, 1),
      exportOpt_(this, ResID(5499), kFieldAnyText, nullptr, 1),
      fs_(this, ResID(5541), kFieldAnyText, nullptr, 1),
      mountOpt_(this, ResID(5543), kFieldAnyText, nullptr, 1),
      titles_(this, ResID(kMntTitles)),
      remove_(this, ResID(kMntRemove)),
      add_(this, ResID(kMntAdd)),
      update_(this, ResID(kMntUpdate)) {
  UI_TRACE("MountWnd constructor");
  _setHelpId(mode == kDisplayMode ? kMntViewTitle : kMntTitle);
  add_enter_button({exported_.GetControl(), exportOpt_.GetControl(), fs_.GetControl(), mountOpt_.GetControl(),
                    server_.GetControl()});
  mode_ == kDisplayMode ? _builddsp() : _build();
  list_.SetContents(&contents_);
  contents_.SetTitleBar(this, &titles_);
  contents_.SetColumnTitle(0, 7132);
  contents_.SetColumnTitle(1, 7133);
  init_list();
  list_.Show(0);
  for (MoraEntryField* f : {&exported_, &fs_}) f->edit()->SetTextLimit(kPathChars);
  for (MoraEntryField* f : {&exportOpt_, &mountOpt_, &server_}) f->edit()->SetTextLimit(kOptionChars);
  if (mode_ == kDisplayMode) {
    for (MoraEntryField* f : {&exported_, &exportOpt_, &fs_, &mountOpt_, &server_}) f->Disable();
    _setFocusControl(_okButton());
  } else {
    for (PushButton* b : {&add_, &remove_, &update_}) b->Disable();
    _setFocusControl(exported_.GetControl());
  }
}

MountWnd::~MountWnd() {
  UI_TRACE("MountWnd destructor");
  list_.SetContents(nullptr);
  contents_.Clear();
}

// The list with its titles on the left, the five fields on the right;
// Remove under the list, Add and Update under the fields.
void MountWnd::place(bool editing) {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  titles_._setPositionAndStyle(g, 2, 2, 3, 1, ResID(0), none);
  list_._setPositionAndStyle(g, 2, 3, 3, 13, ResID(kMntList), none);
  const LabeledField rows[] = {{&exportedLabel_, 5498, &exported_}, {&exportOptLabel_, 5540, &exportOpt_},
                               {&fsLabel_, 5542, &fs_},               {&mountOptLabel_, 5544, &mountOpt_},
                               {&serverLabel_, 6369, &server_}};
  place_labeled_fields(g, rows, 6, 2, editing ? 4 : 3);
  // The display layout has no editing buttons: they are laid out hidden.
  add_._setPositionAndStyle(g, 8, 17, 1, 1, ResID(kMntAdd), none);
  remove_._setPositionAndStyle(g, 2, 17, 1, 1, ResID(kMntRemove), none);
  update_._setPositionAndStyle(g, 8, 19, 1, 1, ResID(kMntUpdate), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(4, cell.width / 50).setColumnWidth(3, 30 * cell.width).setColumnWidth(10, cell.width);
  if (editing) {
    g->setColumnWidth(6, cell.width, true).setRowHeight(18, cell.height);
  } else {
    g->setRowHeight(16, cell.height);
  }
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  titles_._migrate(canvas, at);
  list_._migrate(canvas, at);
  migrate_labeled_fields(canvas, at, rows);
  for (PushButton* b : {&add_, &remove_, &update_}) b->_migrate(canvas, at, 1);
  _tidyUp();
  hide_enter_button();
  if (!editing)
    for (PushButton* b : {&add_, &remove_, &update_}) b->Hide();
}

void MountWnd::_build() {
  UI_TRACE("MountWnd::_build");
  place(true);
}

void MountWnd::_builddsp() {
  UI_TRACE("MountWnd::_builddsp");
  place(false);
}

void MountWnd::init_list() {
  // The records in use: the envelope's count, within the array's capacity.
  const uint16_t count = cf_->rdir != nullptr ? std::min(cf_->rdir_count, cf_->envelope.numremotedirs) : 0;
  for (uint16_t i = 0; i < count; ++i) {
    UI_TRC(3, "MountWnd", "init_list: adding remote directory %s", cf_->rdir[i].exported_dir);
    work_.push_back(cf_->rdir[i]);
  }
  refresh_list();
}

void MountWnd::refresh_list() {
  std::vector<void*> items;
  for (RDIR& r : work_) items.push_back(&r);
  refill_rows(contents_, items);
}

void MountWnd::fill_fields(const RDIR* r) {
  const std::pair<MoraEntryField*, const char*> texts[] = {{&exported_, r ? r->exported_dir : ""},
                                                           {&exportOpt_, r ? r->export_options : ""},
                                                           {&fs_, r ? r->mounted_fs : ""},
                                                           {&mountOpt_, r ? r->mount_options : ""},
                                                           {&server_, r ? r->server : ""}};
  for (const auto& [f, text] : texts) f->edit()->SetText(text);
}

void MountWnd::set_mount_buttons() {
  const int selected = contents_.GetNoSelected();
  const RDIR* one = selected == 1 ? static_cast<const RDIR*>(contents_.GetFirstSelected()) : nullptr;
  fill_fields(one);
  if (mode_ == kDisplayMode) return;
  selected >= 1 ? remove_.Enable() : remove_.Disable();
  one != nullptr && keys_filled() ? update_.Enable() : update_.Disable();
}

bool MountWnd::keys_filled() {
  return !gi_field_text(exported_, kPathChars).empty() && !gi_field_text(fs_, kPathChars).empty();
}

void MountWnd::EditChange(ControlEvt event) {
  if (mode_ != kDisplayMode) {
    const bool keys = keys_filled();
    keys ? add_.Enable() : add_.Disable();
    keys && contents_.GetNoSelected() == 1 ? update_.Enable() : update_.Disable();
  }
  MoraDlg::EditChange(event);
}

void MountWnd::fields_to(RDIR& r) {
  r = RDIR{};
  gi_put_text(r.exported_dir, sizeof r.exported_dir, gi_field_text(exported_, kPathChars));
  gi_put_text(r.export_options, sizeof r.export_options, gi_field_text(exportOpt_, kOptionChars));
  gi_put_text(r.mounted_fs, sizeof r.mounted_fs, gi_field_text(fs_, kPathChars));
  gi_put_text(r.mount_options, sizeof r.mount_options, gi_field_text(mountOpt_, kOptionChars));
  gi_put_text(r.server, sizeof r.server, gi_field_text(server_, kOptionChars));
}

const RDIR* MountWnd::holder(const RDIR& record, size_t offset, const RDIR* self) {
  const auto* key = reinterpret_cast<const char*>(&record) + offset;
  for (const RDIR& r : work_)
    if (&r != self && std::memcmp(reinterpret_cast<const char*>(&r) + offset, key, sizeof r.exported_dir) == 0)
      return &r;
  return nullptr;
}

void MountWnd::refuse(unsigned text, MoraEntryField& focus) {
  mrxcv::MoraErrorBox box(this, kMntTitle, text);
  focus.SetFocus();
}

void MountWnd::add() {
  RDIR fresh{};
  fields_to(fresh);
  if (holder(fresh, offsetof(RDIR, exported_dir), nullptr) != nullptr) {
    UI_TRC(3, "MountWnd", "Exported directory already in the list ");
    return refuse(kIdsExportTaken, exported_);
  }
  if (holder(fresh, offsetof(RDIR, mounted_fs), nullptr) != nullptr) {
    UI_TRC(3, "MountWnd", "Mounted fs already in the list ");
    return refuse(kIdsFsTaken, fs_);
  }
  if (work_.size() >= GI_MAX_RDIR) {
    UI_TRC(3, "MountWnd", "too many, max items in remote directories list = %d", int{GI_MAX_RDIR});
    return refuse(kIdsTooMany, exported_);
  }
  work_.push_back(fresh);
  UI_TRC(3, "MountWnd", "items number in the list = %d", static_cast<int>(work_.size()));
  fill_fields(nullptr);
  refresh_list();
  exported_.SetFocus();
}

void MountWnd::remove() {
  for (const RDIR& c : selected_records<RDIR>(contents_)) {
    const RDIR* found = holder(c, offsetof(RDIR, exported_dir), nullptr);
    if (found == nullptr) {
      UI_TRC(3, "MountWnd", "Exported directory not found in the list ");
      continue;
    }
    work_.erase(work_.begin() + (found - work_.data()));
  }
  fill_fields(nullptr);
  refresh_list();
  set_mount_buttons();
}

void MountWnd::update() {
  if (contents_.GetNoSelected() != 1 || !keys_filled()) return;
  auto* self = static_cast<RDIR*>(contents_.GetFirstSelected());
  RDIR fresh{};
  fields_to(fresh);
  if (holder(fresh, offsetof(RDIR, exported_dir), self) != nullptr) return refuse(kIdsExportTaken, exported_);
  if (holder(fresh, offsetof(RDIR, mounted_fs), self) != nullptr) return refuse(kIdsFsTaken, fs_);
  std::memcpy(self, &fresh, offsetof(RDIR, zero));
  fill_fields(nullptr);
  refresh_list();
  set_mount_buttons();
}

// The new array exists before the old one goes: a failed allocation leaves
// the summary's array and both counts as they were.
bool MountWnd::ok() {
  const auto count = static_cast<uint16_t>(work_.size());
  RDIR* fresh = nullptr;
  if (count != 0) {
    fresh = static_cast<RDIR*>(co_malloc(tws, uint32_t{count} * sizeof(RDIR), CO_TSKMEM, kMntLabel));
    if (fresh == nullptr) {
      mrxcv::MoraErrorBox box(this, kMntTitle, kIdsMntNoMemory);
      return false;
    }
    std::memcpy(fresh, work_.data(), count * sizeof(RDIR));
  }
  if (cf_->rdir != nullptr) co_free_int(tws, cf_->rdir, kMntLabel);
  cf_->rdir = fresh;
  cf_->rdir_count = count;
  cf_->envelope.numremotedirs = count;
  return true;
}

void MountWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("MountWnd::ButtonClick");
  auto id = static_cast<unsigned>(event.GetControlID());
  if (id == kMntEnter) {
    UI_TRC(3, "MountWnd", "handling default action, exp_dirname len = %d, mount_fs len = %d",
           static_cast<int>(gi_field_text(exported_, kPathChars).size()),
           static_cast<int>(gi_field_text(fs_, kPathChars).size()));
    id = mode_ != kDisplayMode && keys_filled() ? kMntAdd : kMntOk;
  }
  const bool editing = mode_ != kDisplayMode;
  if (record_edit_click(id, editing, [this] { add(); }, [this] { remove(); }, [this] { update(); })) return;
  switch (id) {
    case kMntOk:
      if (!ok()) return;
      return EndDlg(static_cast<int>(kMntOk));
    default: break;
  }
  MoraDlg::ButtonClick(event);
}
