// The object list of a general change file (see the header).
#include "ui/changefile_prep/mrxgipfi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/attrstr.h"
#include "mora/co/co_rc.h"
#include "mora/co/fileattr.h"
#include "mora/co/memory.h"
#include "mora/co/object.h"
#include "ui/changefile_prep/mrxgipat.h"
#include "ui/changefile_prep/mrxgipsp.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kPfiCatalog = 3115, kPfiOk = 4001, kPfiEnter = 4437, kPfiAdd = 4104, kFind = 4223, kPfiRemove = 4055,
                   kOptions = 4080, kDiskSpace = 4093, kFormat = 5123, kName = 4083, kList = 4071;
constexpr unsigned kIdsNoMemory = 3168, kIdsNoList = 3294, kIdsDirWithFile = 3696, kIdsFileWithDir = 3697,
                   kIdsDirWildcards = 3734, kIdsNoSuchFile = 3735, kIdsSystemError = 3586, kIdsTooMany = 3740;
constexpr uint16_t kRcNoMemory = 28673;
constexpr unsigned long kCopyFile = 0, kCopyRemote = 1, kCreateDir = 2, kDeleteDir = 3, kDeleteFile = 4;
const char* const kArrayName = "moh_array";

HELP_TABLE_ENTRY g_list_help[] = {{4071, 161}, {5102, 2802}, {4083, 2806}, {4104, 162}, {4223, 163},
                                  {4055, 164}, {4080, 165},  {4093, 167},  {4242, 166}, {5100, 2800},
                                  {5123, 2841}, {4001, 75},  {2, 76},      {4008, 3051}};
HELP_TABLE_ENTRY g_list_view_help[] = {{4071, 171}, {4080, 172}, {4093, 174}, {4242, 173},
                                       {5100, 2801}, {4001, 75},  {4008, 3052}};

int g_widths[8] = {18, 10, 9, 9, 7, 11, 9, 256};
constexpr unsigned kTitles[8] = {3712, 3721, 3722, 3723, 3724, 3725, 3726, 3713};

// The object type and action each action choice makes.
struct Made {
  uint16_t type, action;
};
constexpr Made kMade[GI_ACTION_COUNT] = {{UC_OT_FILE, UC_OA_COPY},
                                         {UC_OT_REMOTE | UC_OT_FILE, UC_OA_COPY},
                                         {UC_OT_DIR, UC_OA_COPY},
                                         {UC_OT_DIR, UC_OA_DELETE},
                                         {UC_OT_FILE, UC_OA_DELETE}};

bool has_wildcards(const char* name) { return std::strpbrk(name, "*?") != nullptr; }

}  // namespace

// ---- BaseMicroObjectContents ----

BaseMicroObjectContents::BaseMicroObjectContents(BaseMicroObjectWnd* owner, int max_items, int horizontal_scroll,
                                                 int columns, int variable_column, char* widths)
    : TitledContentsList(max_items, horizontal_scroll, columns, variable_column, widths), owner_(owner) {}

BaseMicroObjectContents::~BaseMicroObjectContents() {
  if (!ownsItems_) return;
  for (int i = 0; i < GetCount(); ++i) co_free_int(tws, ItemAt(i), name_);
}

void BaseMicroObjectContents::ColListBoxSel(void*, int) { owner_->list_selection(GetNoSelected()); }

void BaseMicroObjectContents::own_items(const char* name) {
  ownsItems_ = true;
  name_ = name;
}

uint16_t BaseMicroObjectContents::array_to_list(void* array, unsigned short count, unsigned short item_size,
                                                const char* name) {
  UI_TRACE("BaseMicroObjectContents::array_to_list");
  own_items(name);
  for (unsigned short i = 0; i < count; ++i) {
    void* item = co_malloc(tws, item_size, CO_TSKMEM, name);
    if (item == nullptr) return kRcNoMemory;
    std::memcpy(item, static_cast<const uint8_t*>(array) + size_t{item_size} * i, item_size);
    AddItem(item);
  }
  return 0;
}

uint16_t BaseMicroObjectContents::list_to_array(void** array, unsigned short* count, unsigned short item_size,
                                                const char* name) {
  UI_TRACE("BaseMicroObjectContents::list_to_array");
  const int rows = GetCount();
  *array = nullptr;
  *count = static_cast<unsigned short>(rows);
  if (rows == 0) return 0;
  auto* out = static_cast<uint8_t*>(co_malloc(tws, static_cast<uint32_t>(rows) * item_size, CO_TSKMEM, name));
  if (out == nullptr) return kRcNoMemory;
  for (int i = 0; i < rows; ++i) {
    const void* item = ItemAt(i);
    if (item == nullptr) {
      co_free_int(tws, out, name);
      return kRcNoMemory;
    }
    std::memcpy(out + size_t{item_size} * i, item, item_size);
  }
  *array = out;
  return 0;
}

// ---- GenMicroObjectContents ----

GenMicroObjectContents::GenMicroObjectContents(BaseMicroObjectWnd* owner, int max_items, int horizontal_scroll,
                                               int columns, int variable_column, char* widths)
    : BaseMicroObjectContents(owner, max_items, horizontal_scroll, columns, variable_column, widths) {
  for (unsigned short i = 0; i < GI_ACTION_COUNT; ++i)
    std::snprintf(actions_[i], sizeof actions_[i], "%s", ResString(ResID(gi_object_actions()[i].ids), 17).Addr());
}

void GenMicroObjectContents::SetFormat(moh_fmt_flags* flags) {
  DisableUpdates();
  const uint32_t shown[6] = {flags->show_size,    flags->show_owner, flags->show_group,
                             flags->show_general, flags->show_unix,  flags->show_netware};
  for (int column = 1; column <= 6; ++column)
    UpdateColumnWidth(column, shown[column - 1] != 0 ? static_cast<unsigned>(g_widths[column]) : 0u);
  flags_ = flags;
  EnableUpdates();
}

void GenMicroObjectContents::QueryItemText(TextOut& out, void* item, int column) {
  const auto& m = *static_cast<const ag_moh_info*>(item);
  const AG_FILE_INFO& fi = m.file_info;
  out.clear();
  char attrs[16] = {};  // the longest attribute text is 11 bytes
  const bool remote = (m.objtype & UC_OT_REMOTE) != 0, copies = m.objaction == UC_OA_COPY;
  // A wildcard object shows only the values it overrides.
  auto shows = [&](uint32_t flag, uint8_t bit) {
    return flag != 0 && !remote && copies && (m.objclass != UC_OBJ_WILDCARD || (fi.override_attrs & bit) != 0);
  };
  switch (column) {
    case 0:
      if (remote)
        out.put(co::bytes::field_get(actions_[kCopyRemote]));
      else if ((m.objtype & UC_OT_DIR) != 0)
        out.put(co::bytes::field_get(actions_[(m.objaction & UC_OA_DELETE) != 0 ? kDeleteDir : kCreateDir]));
      else if ((m.objtype & UC_OT_FILE) != 0)
        out.put(co::bytes::field_get(actions_[(m.objaction & UC_OA_DELETE) != 0 ? kDeleteFile : kCopyFile]));
      else
        out.put("???");
      break;
    case 1:
      if (flags_->show_size != 0 && m.objclass != UC_OBJ_WILDCARD && (m.objtype & UC_OT_FILE) != 0 && !remote &&
          copies)
        out.format("%9ld", static_cast<long>(static_cast<int32_t>(fi.size)));
      break;
    case 2:
      if (shows(flags_->show_owner, CO_OVR_OWNER)) out.put(std::string_view(fi.owner_name, strnlen(fi.owner_name, 9)));
      break;
    case 3:
      if (shows(flags_->show_group, CO_OVR_GROUP)) out.put(std::string_view(fi.group_name, strnlen(fi.group_name, 9)));
      break;
    case 4:
      if (shows(flags_->show_general, CO_OVR_GENERAL)) {
        co_genatr_to_str(tws, fi.general_file_attr, attrs);
        out.put(co::bytes::field_get(attrs));
      }
      break;
    case 5:
      if (shows(flags_->show_unix, CO_OVR_MODE)) {
        co_uxatr_to_str(tws, fi.vantix_file_attr, attrs);
        out.put(co::bytes::field_get(attrs));
      }
      break;
    case 6:
      if (shows(flags_->show_netware, CO_OVR_NETWARE)) {
        co_nwatr_to_str(tws, fi.nwext_file_attr, attrs);
        out.put(co::bytes::field_get(attrs));
      }
      break;
    case 7: out.put(std::string_view(m.source_name, strnlen(m.source_name, 255))); break;
    default: out.put("???");
  }
}

// ---- BaseMicroObjectWnd ----

struct BaseMicroObjectWnd::Editing {
  explicit Editing(BaseMicroObjectWnd* w)
      : name(w, kName), nameLabel(w, 4321), find(w, kFind), remove(w, kPfiRemove), add(w, kPfiAdd) {}
  SingleLineEdit name;
  FixedText nameLabel;
  PushButton find, remove, add;
};

BaseMicroObjectWnd::BaseMicroObjectWnd(Window* parent, unsigned dialog_id, unsigned title_id, DialogMode mode,
                                       unsigned item_size, const GiModeDialog& kind)
    : MoraDlg(parent, static_cast<unsigned short>(dialog_id), static_cast<unsigned short>(title_id), 0,
              kind.help_entries, kind.help_table, kind.buttons, 0),
      mode_(mode),
      itemSize_(item_size),
      objectList_(dialog_id == 1008 || dialog_id == 1050),
      titleText_(this, 4430),
      pack_(this, 4242) {
  UI_TRACE("BaseMicroObjectWnd constructor");
  if (mode_ == kDisplayMode) {
    list_ = std::make_unique<SingleSelMultiColumnListBox>(this, ResID(kList));
    pack_.Disable();
  } else {
    list_ = std::make_unique<MultiColumnListBox>(this, ResID(kList));
    edit_ = std::make_unique<Editing>(this);
    edit_->name.SetTextLimit(255);
    edit_->add.Disable();
    edit_->remove.Disable();
    add_enter_button({&edit_->name});
  }
  pack_._setEnterButton(_okButton());
}

BaseMicroObjectWnd::~BaseMicroObjectWnd() { UI_TRACE("BaseMicroObjectWnd destructor"); }

void BaseMicroObjectWnd::default_sel(int, void*) {}

void BaseMicroObjectWnd::list_selection(int selected) {
  if (edit_ != nullptr) selected != 0 ? edit_->remove.Enable() : edit_->remove.Disable();
}

std::string BaseMicroObjectWnd::typed_name() { return edit_ != nullptr ? gi_text_of(&edit_->name, 255) : ""; }

void BaseMicroObjectWnd::grey_ok() {
  if (PushButton* ok = _okButton(); ok != nullptr && contents_ != nullptr)
    contents_->GetCount() > 0 ? ok->Enable() : ok->Disable();
}

void BaseMicroObjectWnd::add_typed() {
  UI_TRACE("BaseMicroObjectWnd::add_typed");
  char name[FILENAME_CHARS] = {};
  const std::string typed = typed_name();
  std::memcpy(name, typed.data(), std::min<size_t>(typed.size(), sizeof name - 1));
  const uint32_t rc = ChangeFileName(name);
  // A remote file of a secure package may name what this system cannot
  // resolve: the target fetches it.
  const bool remote_anyway = rc == kIdsSystemError && actionChoice_ != nullptr &&
                             actionChoice_->GetChoice() == kCopyRemote && secure_ != nullptr &&
                             secure_->isChecked() != 0;
  if (rc == 0 || remote_anyway) {
    if (remote_anyway) std::memcpy(name, typed.data(), std::min<size_t>(typed.size(), sizeof name - 1));
    add_item(name);
  } else {
    MoraErrorBox box(this, kPfiCatalog, rc);
    edit_->name.SetFocus();
  }
  grey_ok();
}

void BaseMicroObjectWnd::remove_selected() {
  UI_TRACE("BaseMicroObjectWnd::remove_selected");
  contents_->DisableUpdates();
  for (void* item = contents_->GetFirstSelected(); item != nullptr; item = contents_->GetFirstSelected()) {
    contents_->DeSelectItem(item);
    contents_->DeleteItem(item);
    co_free_int(tws, item, contents_->item_name());
  }
  contents_->EnableUpdates();
  list_selection(0);
  grey_ok();
}

void BaseMicroObjectWnd::find() {
  UI_TRACE("BaseMicroObjectWnd::find");
  {
    FindFileWithAdd dialog(this, kPfiCatalog, nullptr, this, this, static_cast<unsigned short>(itemSize_));
    dialog.Show(0);
  }
  grey_ok();
}

void BaseMicroObjectWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("BaseMicroObjectWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (edit_ != nullptr) {
    switch (id) {
      case kPfiAdd: return add_typed();
      case kFind: return find();
      case kPfiRemove: return remove_selected();
      default: break;
    }
  }
  MoraDlg::ButtonClick(event);
}

void BaseMicroObjectWnd::EditChange(ControlEvt event) {
  if (edit_ != nullptr) typed_name().empty() ? edit_->add.Disable() : edit_->add.Enable();
  MoraDlg::EditChange(event);
}

// ---- MicroObjectWnd ----

namespace {

DialogMode effective_mode(const ag_summary* summary, DialogMode mode) {
  return summary->header.numobjects > GI_MOH_MAX_ROWS ? kDisplayMode : mode;
}

}  // namespace

MicroObjectWnd::MicroObjectWnd(Window* parent, ag_summary* summary, unsigned short cftype, DialogMode mode)
    : BaseMicroObjectWnd(parent, effective_mode(summary, mode) == kDisplayMode ? 1050 : 1008,
                         effective_mode(summary, mode) == kDisplayMode ? 3052 : 3051, effective_mode(summary, mode),
                         sizeof(ag_moh_info),
                         gi_mode_dialog(effective_mode(summary, mode), g_list_help, g_list_view_help)),
      summary_(summary),
      cftype_(cftype),
      actionLabel_(this, 4022),
      filesLabel_(this, 4023),
      options_(this, kOptions),
      diskSpace_(this, kDiskSpace),
      format_(this, kFormat),
      secureBox_(this, 5100),
      rows_(this, GI_MOH_MAX_ROWS, 1, 8, -1, reinterpret_cast<char*>(g_widths)) {
  UI_TRACE("MicroObjectWnd constructor");
  secure_ = &secureBox_;
  if (mode_ == kDisplayMode) {
    _builddisp();
  } else {
    action_ = std::make_unique<MoraCombo>(this, 5102, DropDownListCombo, mode_);
    _build();
  }
  contents_ = &rows_;
  list_->SetContents(&rows_);
  rows_.SetTitleBar(this, &titleText_);
  for (int column = 0; column < 8; ++column) rows_.SetColumnTitle(column, kTitles[column]);
  flags_ = gi_read_moh_format();
  if (cftype_ != GI_CF_TYPE_GEN) {
    flags_ = moh_fmt_flags{0, 0, 0, 0, 0, 0, flags_.show_expansion};
    if (mode_ != kDisplayMode) format_.Disable();
  }
  rows_.SetFormat(&flags_);
  if (mode_ != kDisplayMode && summary_->moh_count == 0) _okButton()->Disable();
  if (mode_ == kDisplayMode) {
    Fill_ReadOnly(summary_->moh_array, summary_->header.numobjects, static_cast<int>(flags_.show_expansion));
    if (summary_->header.numobjects > GI_MOH_MAX_ROWS && mode != kDisplayMode) WarnConstruction(kPfiCatalog, kIdsTooMany);
  } else {
    actions_ = std::make_unique<ChoiceListBox>(nullptr, action_.get(), gi_object_actions(), GI_ACTION_COUNT, 30);
    actionChoice_ = actions_.get();
    actions_->SetChoice(kCopyFile);
    action_->_setEnterButton(_enterButton());
    if (rows_.array_to_list(summary_->moh_array, summary_->header.numobjects, sizeof(ag_moh_info), kArrayName) !=
        0) {
      ErrConstruction(kRcNoMemory, kPfiCatalog, kIdsNoList);
      return;
    }
  }
  options_.Disable();
  pack_.SetChecked(summary_->header.comp.kind != 0 ? 1 : 0);
  secureBox_.SetChecked(summary_->header.secure_package == 1 ? 1 : 0);
  if (mode_ == kDisplayMode) secureBox_.Disable();
  secureBox_._setEnterButton(_okButton());
  _setFocusControl(mode_ == kDisplayMode ? static_cast<Control*>(_okButton()) : action_.get());
  list_->Show(0);
}

MicroObjectWnd::~MicroObjectWnd() {
  UI_TRACE("MicroObjectWnd destructor");
  if (cftype_ == GI_CF_TYPE_GEN || mode_ == kDisplayMode) gi_write_moh_format(flags_);
}

void MicroObjectWnd::_build() {
  UI_TRACE("MicroObjectWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  Editing& e = *edit_;
  actionLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6356), none);
  action_->_setPositionAndStyle(g, 3, 2, 1, 4, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  e.nameLabel._setPositionAndStyle(g, 2, 3, 1, 1, ResID(4321), none);
  e.name._setPositionAndStyle(g, 3, 3, 1, 1, ResID(0), none);
  filesLabel_._setPositionAndStyle(g, 2, 5, 1, 1, ResID(6181), none);
  list_->_setPositionAndStyle(g, 2, 6, 2, 6, ResID(kList), none);
  const std::pair<PushButton*, int> buttons[] = {{&e.add, 2},     {&e.find, 3},       {&e.remove, 6},
                                                 {&options_, 7},  {&format_, 8},      {&diskSpace_, 9}};
  place_side(g, 5, buttons, 10);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(2, 20 * cell.width).setColumnWidth(7, cell.width);
  corbel::Canvas* canvas = size_list(g);
  const Point at = _getOffset();
  for (FixedText* t : {&actionLabel_, &e.nameLabel, &filesLabel_}) t->_migrate(canvas, at);
  action_->_migrate(canvas, at);
  e.name._migrate(canvas, at);
  migrate_list_and_buttons(canvas, at, buttons);
  hide_enter_button();
}

void MicroObjectWnd::place_side(corbel::MultiCellCanvas* g, int column,
                                std::span<const std::pair<PushButton*, int>> buttons, int pack_row) {
  const PlatformStyle none{};
  for (const auto& [b, row] : buttons) b->_setPositionAndStyle(g, column, row, 1, 1, ResID(b->GetID()), none);
  pack_._setPositionAndStyle(g, column, pack_row, 1, 1, ResID(4242), none);
  secureBox_._setPositionAndStyle(g, column, pack_row + 1, 1, 1, ResID(5100), none);
}

corbel::Canvas* MicroObjectWnd::size_list(corbel::MultiCellCanvas* g) {
  const corbel::Size cell = g->defaultCellSize();
  list_->GetContainer()->_layer()->setMinimumSize(corbel::Size{60 * cell.width, 12 * cell.height});
  g->setRowHeight(12, cell.height);
  return _sizeClient();
}

void MicroObjectWnd::migrate_list_and_buttons(corbel::Canvas* canvas, Point at,
                                              std::span<const std::pair<PushButton*, int>> buttons) {
  list_->_migrate(canvas, at);
  for (const auto& [b, row] : buttons) b->_migrate(canvas, at, 1);
  for (CheckBox* b : {&pack_, &secureBox_}) b->_migrate(canvas, at, 1);
  _tidyUp();
}

void MicroObjectWnd::_builddisp() {
  UI_TRACE("MicroObjectWnd::_builddisp");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  actionLabel_._setPositionAndStyle(g, 2, 2, 3, 1, ResID(6181), none);
  titleText_._setPositionAndStyle(g, 2, 3, 3, 1, ResID(6349), none);
  list_->_setPositionAndStyle(g, 2, 4, 1, 7, ResID(kList), none);
  const std::pair<PushButton*, int> buttons[] = {{&options_, 5}, {&format_, 6}, {&diskSpace_, 7}};
  place_side(g, 4, buttons, 9);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(2, 40 * cell.width).setColumnWidth(5, cell.width);
  corbel::Canvas* canvas = size_list(g);
  const Point at = _getOffset();
  for (FixedText* t : {&actionLabel_, &titleText_}) t->_migrate(canvas, at);
  migrate_list_and_buttons(canvas, at, buttons);
}

void MicroObjectWnd::Fill_ReadOnly(ag_moh_info* objects, unsigned short count, int show_expansion) {
  for (unsigned short i = 0; i < count; ++i) {
    ag_moh_info& m = objects[i];
    const bool listed = show_expansion != 0
                            ? m.objclass != UC_OBJ_WILDCARD || m.objaction == UC_OA_DELETE
                            : m.objclass != UC_OBJ_GENERATED;
    if (listed) rows_.AddItem(&m);
  }
}

unsigned long MicroObjectWnd::chosen_action() { return actions_ != nullptr ? actions_->GetChoice() : kCopyFile; }

unsigned MicroObjectWnd::GetTitle() {
  switch (chosen_action()) {
    case kCopyRemote: return 3736;
    case kCreateDir: return 3738;
    case kDeleteDir: return 3739;
    case kDeleteFile: return 3737;
    default: return IDS_FIND_FILES_TO_ADD;
  }
}

uint32_t MicroObjectWnd::CheckFileName(char* name) {
  uint32_t rc = LocalFilename::CheckFileName(name);
  const bool wild = has_wildcards(name);
  switch (chosen_action()) {
    case kCreateDir:
    case kDeleteDir:
      if (rc == 0 && FileExists() != 0 && secureBox_.isChecked() != 0) return kIdsFileWithDir;
      if (rc == IDS_NAME_IS_DIRECTORY) rc = 0;
      return rc == 0 && wild ? kIdsDirWildcards : rc;
    case kCopyRemote:
    case kDeleteFile: return rc == IDS_NAME_IS_DIRECTORY ? kIdsDirWithFile : rc;
    default:
      if (rc == IDS_NAME_IS_DIRECTORY) return kIdsDirWithFile;
      return rc == 0 && !wild && FileExists() == 0 ? kIdsNoSuchFile : rc;
  }
}

int MicroObjectWnd::query_list_action(void* item, int* position) {
  ag_moh_info header{};
  uc_ag_new_moh(tws, &header);
  const char* name = static_cast<const char*>(item);
  std::snprintf(header.source_name, sizeof header.source_name, "%s", name);
  std::snprintf(header.target_name, sizeof header.target_name, "%s", name);
  header.objclass = has_wildcards(name) ? UC_OBJ_WILDCARD : UC_OBJ_SINGLE;
  const Made made = kMade[std::min<unsigned long>(chosen_action(), GI_ACTION_COUNT - 1)];
  header.objtype = made.type;
  header.objaction = made.action;
  header.incsubdirs = 0;
  if (defaults_.SetDefault(&header) != 0) return 0;
  if ((header.objtype & UC_OT_REMOTE) != 0) {
    // Over this dialog also while the file dialog of Find is open: that
    // dialog is the toolkit's own, no window of ours to own another.
    MicroObjectAttrWnd options(this, &header, cftype_, mode_);
    options.Show(0);
    if (options.GetResult() != static_cast<int>(kPfiOk)) return 0;
    defaults_.MohAccepted(&header);
  }
  std::memcpy(item, &header, sizeof header);
  *position = -1;
  return 2;
}

void MicroObjectWnd::add_item(void* name) {
  UI_TRACE("MicroObjectWnd::add_item");
  void* item = co_malloc(tws, sizeof(ag_moh_info), CO_TSKMEM, kArrayName);
  if (item == nullptr) return;
  std::memset(item, 0, sizeof(ag_moh_info));
  std::snprintf(static_cast<char*>(item), 256, "%s", static_cast<const char*>(name));
  int position = -1;
  if (rows_.GetCount() >= GI_MOH_MAX_ROWS || query_list_action(item, &position) != 2) {
    co_free_int(tws, item, kArrayName);
    return;
  }
  rows_.AddItem(item);
  rows_.UpdateList();
}

void MicroObjectWnd::default_sel(int index, void* item) {
  if (item == nullptr && index != -1 && index < rows_.GetCount()) item = rows_.ItemAt(index);
  auto* header = static_cast<ag_moh_info*>(item);
  if (header == nullptr || header->objaction != UC_OA_COPY) return;
  MicroObjectAttrWnd options(this, header, cftype_, mode_);
  options.Show(0);
  if (mode_ != kDisplayMode && options.GetResult() == static_cast<int>(kPfiOk)) {
    defaults_.MohAccepted(header);
    rows_.UpdateList();
  }
}

void MicroObjectWnd::list_selection(int selected) {
  const auto* first = static_cast<const ag_moh_info*>(rows_.GetFirstSelected());
  selected == 1 && first != nullptr && first->objaction == UC_OA_COPY ? options_.Enable() : options_.Disable();
  BaseMicroObjectWnd::list_selection(selected);
}

void MicroObjectWnd::format() {
  MicroObjectFormat dialog(this, &flags_, cftype_, mode_);
  dialog.Show(0);
  if (dialog.GetResult() != static_cast<int>(kPfiOk)) return;
  rows_.SetFormat(&flags_);
  if (mode_ != kDisplayMode) return;
  rows_.DisableUpdates();
  rows_.Clear();
  Fill_ReadOnly(summary_->moh_array, summary_->header.numobjects, static_cast<int>(flags_.show_expansion));
  rows_.EnableUpdates();
  list_selection(0);
}

bool MicroObjectWnd::copy_rows(void** array, unsigned short* count) {
  if (rows_.list_to_array(array, count, sizeof(ag_moh_info), kArrayName) == 0) return true;
  MoraErrorBox box(this, kPfiCatalog, kIdsNoMemory);
  return false;
}

void MicroObjectWnd::disk_space() {
  if (mode_ == kDisplayMode) {
    DiskSpaceWnd dialog(this, summary_, summary_->moh_array, summary_->header.numobjects, mode_);
    dialog.Show(0);
    return;
  }
  void* array = nullptr;
  unsigned short count = 0;
  if (!copy_rows(&array, &count)) return;
  {
    DiskSpaceWnd dialog(this, summary_, static_cast<ag_moh_info*>(array), count, mode_);
    dialog.Show(0);
  }
  if (array != nullptr) co_free_int(tws, array, kArrayName);
}

void MicroObjectWnd::store() {
  summary_->header.comp.kind = pack_.isChecked() != 0 ? 2 : 0;
  summary_->header.secure_package = secureBox_.isChecked() != 0 ? 1 : 0;
  // The objects about to be stored, not those the dialog opened with: a
  // directory added now whose name is an existing file must be refused.
  if (summary_->header.secure_package == 1) {
    for (int i = 0; i < rows_.GetCount(); ++i) {
      const auto* m = static_cast<const ag_moh_info*>(rows_.ItemAt(i));
      uint16_t type = 0;
      if (m->objtype != UC_OT_DIR || (m->objaction != UC_OA_COPY && m->objaction != UC_OA_DELETE)) continue;
      if (co_check_obj(tws, m->source_name, &type) == CO_RC_FILE_EXISTS && type == CO_OBJ_FILE) {
        MoraErrorBox box(this, kPfiCatalog, kIdsFileWithDir);
        return;
      }
    }
  }
  void* array = nullptr;
  unsigned short count = 0;
  if (!copy_rows(&array, &count)) return;
  if (summary_->moh_array != nullptr) {
    ag_free_moh(tws, summary_->header.numobjects, summary_->moh_array);
    co_free_int(tws, summary_->moh_array, kArrayName);
  }
  summary_->moh_array = static_cast<ag_moh_info*>(array);
  summary_->header.numobjects = summary_->moh_count = count;
  uc_moh_forget(summary_->moh_array, count);
  EndDlg(static_cast<int>(kPfiOk));
}

void MicroObjectWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("MicroObjectWnd::ButtonClick");
  unsigned id = static_cast<unsigned>(event.GetControlID());
  if (mode_ != kDisplayMode && id == kPfiEnter) id = typed_name().empty() ? kPfiOk : kPfiAdd;
  switch (id) {
    case kOptions: return default_sel(-1, rows_.GetFirstSelected());
    case kFormat: return format();
    case kDiskSpace: return disk_space();
    case kPfiOk:
      if (mode_ != kDisplayMode) return store();
      break;
    case kPfiAdd:
      if (mode_ != kDisplayMode) return add_typed();
      break;
    default: break;
  }
  BaseMicroObjectWnd::ButtonClick(event);
}
