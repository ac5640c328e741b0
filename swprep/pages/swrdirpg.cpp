// The configuration notebook's Remote directories page (swrdirpg.h) and
// the notebook's build, fill, save and undo of it (swcfgnbk.h).
#include "swprep/pages/swrdirpg.h"

#include <strings.h>

#include <cstring>
#include <utility>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_dys.h"
#include "mora/cc/cc_format.h"
#include "mora/co/memory.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/notebook/swpgbar.h"

namespace {

// Shows the remote directories of a record or a section as a five-column list, edits them through
// five entry fields, and writes the list back as a new RDIR array. Loading goes from RDIR through
// rd_values into list entries, and saving goes from the entries through rd_put into RDIR. Position
// i means the same value in kRdColumns, kRdPlaces, the entry's values and the fields, so a change
// of order has to be made in all of them. The list reports selection changes to the panel, which
// then resets the fields and the buttons. The notebook's functions at the end do nothing while the
// panel is not built.
constexpr uint16_t kRdFieldsTitle = 6827;
constexpr uint16_t kRdListLabel = 6820;
constexpr uint16_t kRdBar = 50003;
constexpr uint16_t kRdTab = 8231;
constexpr uint16_t kRdStatus = 8232;
constexpr uint16_t kRdTooMany = 5079;
constexpr uint16_t kRdSameDirectoryText = 5078;
constexpr uint16_t kRdSameMountText = 5077;
constexpr int kRdSplitAt = 200;
constexpr int kRdListRows = 6;
constexpr int kRdPageWidth = 480;
constexpr int kRdPageHeight = 350;
constexpr const char* kRdArrayTag = "Cat_copy";

// The five values in their order: the entry field, its label (the
// list's heading too), and the record field's width.
struct RdColumn {
  // The limit is the record array's size less one, which leaves room for the NUL: the 64-byte
  // server name takes 63 characters.
  uint16_t field, label;
  int limit;
};
constexpr RdColumn kRdColumns[] = {
    {6809, 6814, sizeof RDIR::server - 1},         {6810, 6815, sizeof RDIR::exported_dir - 1},
    {6811, 6816, sizeof RDIR::export_options - 1}, {6812, 6817, sizeof RDIR::mounted_fs - 1},
    {6813, 6818, sizeof RDIR::mount_options - 1}};
// The fields group's places, each label left of its field: server name,
// exported directory and mounted file system down the first pair of
// columns, the two options down the second.
constexpr int kRdPlaces[][2] = {{1, 1}, {1, 2}, {4, 1}, {1, 3}, {4, 2}};

bool rd_has_text(const std::string& s) { return !swp_without_blanks(s).empty(); }

RemoteDirectoryEntry::Values rd_values(const RDIR& r) {
  return {swp_field_text(r.server), swp_field_text(r.exported_dir), swp_field_text(r.export_options),
          swp_field_text(r.mounted_fs), swp_field_text(r.mount_options)};
}

// The whole entry is zeroed first, so bytes that no text covers do not carry old memory into the
// record. The order of the five has to stay that of rd_values, or a load and save would swap
// fields.
void rd_put(RDIR& r, const RemoteDirectoryEntry::Values& v) {
  std::memset(&r, 0, sizeof r);
  swp_put_field(r.server, v[0]);
  swp_put_field(r.exported_dir, v[1]);
  swp_put_field(r.export_options, v[2]);
  swp_put_field(r.mounted_fs, v[3]);
  swp_put_field(r.mount_options, v[4]);
}

}  // namespace

// An index outside 0 to 4 gives an empty string instead of reading past the array.
std::string RemoteDirectoryEntry::field(int index) const {
  return index >= 0 && index < static_cast<int>(values_.size()) ? values_[static_cast<size_t>(index)] : std::string();
}

// The panel passes itself in while it is still being constructed, so the list only keeps the
// reference here and calls nothing on it.
RemoteDirectoryList::RemoteDirectoryList(corbel::Window* parent, RemoteDirectoryPanel& panel)
    : corbel::Container(kId, parent), panel_(panel) {
  for (int column = 0; column < static_cast<int>(std::size(kRdColumns)); ++column) {
    addColumn(column);
    setHeading(column, corbel::app_text(kRdColumns[column].label));
  }
  showHeadings(true);
  setSplitBar(2, kRdSplitAt);
  setMultipleSelection(true);
  // Room for six rows below the headings.
  const FontMetrics m = fontMetrics();
  // With an ascent of 12, a descent of 4, a line spacing of 2 and a heading of 20, the height is 6
  // * 18 + 20 = 128.
  setMinimumSize(corbel::Size{40 * m.charWidth, kRdListRows * (m.ascent + m.descent + lineSpacing()) + headingHeight()});
  handleEventsFor(this);
}

RemoteDirectoryList::~RemoteDirectoryList() { stopHandlingEventsFor(this); }

// The cast rests on the list holding only RemoteDirectoryEntry records, which is what addEntry
// puts in. The position is not checked and must lie below recordCount().
RemoteDirectoryEntry& RemoteDirectoryList::entry(int position) const {
  return *static_cast<RemoteDirectoryEntry*>(record(position));
}

int RemoteDirectoryList::selectedCount() const {
  int selected = 0;
  for (int i = 0; i < recordCount(); ++i) selected += isSelected(i) ? 1 : 0;
  return selected;
}

// The event is not read: the panel counts the selection afresh, so it does not matter which record
// changed.
bool RemoteDirectoryList::selectedChanged(corbel::Event&) {
  panel_.selectionChanged();
  return true;
}

RemoteDirectoryFields::RemoteDirectoryFields(corbel::Window* parent)
    : corbel::IMultiCellCanvas(kId, parent, corbel::app_text(kRdFieldsTitle)) {
  for (size_t i = 0; i < std::size(kRdColumns); ++i) {
    labels_[i] = std::make_unique<corbel::IStaticText>(kRdColumns[i].label, this, corbel::app_text(kRdColumns[i].label));
    fields_[i] = std::make_unique<corbel::IEntryField>(kRdColumns[i].field, this, kRdColumns[i].limit);
    const corbel::Window::FontMetrics m = fields_[i]->fontMetrics();
    fields_[i]->setMinimumSize(corbel::Size{10 * m.charWidth, m.ascent + m.descent + 8});
    addToCell(labels_[i].get(), kRdPlaces[i][0], kRdPlaces[i][1]);
    // The field goes one column right of its label: the mount options, placed at {4, 2}, have the
    // label in column 4 and the field in column 5.
    addToCell(fields_[i].get(), kRdPlaces[i][0] + 1, kRdPlaces[i][1]);
  }
  // Columns 2 and 5 hold the entry fields; column 3 is empty and keeps the two pairs apart.
  setColumnWidth(2, 3, true).setColumnWidth(3, 6).setColumnWidth(5, 3, true);
}

RemoteDirectoryFields::~RemoteDirectoryFields() = default;

// The texts are taken as typed, blanks included; only requiredFieldsFilled looks past blanks.
RemoteDirectoryEntry::Values RemoteDirectoryFields::values() const {
  RemoteDirectoryEntry::Values v;
  for (size_t i = 0; i < v.size(); ++i) v[i] = fields_[i]->text();
  return v;
}

void RemoteDirectoryFields::setValues(const RemoteDirectoryEntry::Values& values) {
  for (size_t i = 0; i < values.size(); ++i) fields_[i]->setText(values[i]);
}

RemoteDirectoryPanel::RemoteDirectoryPanel(corbel::Window* parent) : corbel::IMultiCellCanvas(kId, parent) {
  fields_ = std::make_unique<RemoteDirectoryFields>(this);
  listLabel_ = std::make_unique<corbel::IStaticText>(kRdListLabel, this, corbel::app_text(kRdListLabel));
  list_ = std::make_unique<RemoteDirectoryList>(this, *this);
  add_ = std::make_unique<corbel::IPushButton>(kAdd, this, corbel::app_text(6805), corbel::IPushButton::defaultButton);
  add_->setGroupAndTab(true, true);
  change_ = std::make_unique<corbel::IPushButton>(kChange, this, corbel::app_text(6806));
  remove_ = std::make_unique<corbel::IPushButton>(kRemove, this, corbel::app_text(6807));
  bar_ = std::make_unique<PageButtonBar>(kRdBar, this);
  // The list starts in row 5 and spans six rows, so the buttons in rows 5, 7 and 9 stand beside
  // it.
  addToCell(fields_.get(), 2, 2)
      .addToCell(listLabel_.get(), 2, 4)
      .addToCell(list_.get(), 2, 5, 1, 6)
      .addToCell(add_.get(), 4, 5)
      .addToCell(change_.get(), 4, 7)
      .addToCell(remove_.get(), 4, 9)
      .addToCell(bar_.get(), 2, 12);
  setColumnWidth(1, 5).setColumnWidth(2, 5, true).setColumnWidth(4, 5, true).setColumnWidth(5, 5);
  setRowHeight(1, 5).setRowHeight(3, 10).setRowHeight(10, 5, true).setRowHeight(11, 5).setRowHeight(13, 5);
  swp_page_minimum(*this, corbel::Size{kRdPageWidth, kRdPageHeight});
  handleEventsFor(this);
  // The handler is attached only once the fields exist.
  fieldHandler_ = std::make_unique<SwpFieldEdit<RemoteDirectoryPanel>>(*this);
  for (size_t i = 0; i < std::size(kRdColumns); ++i) fieldHandler_->handleEventsFor(&fields_->field(static_cast<int>(i)));
  clearFields();
  add_->enable(false);
  change_->enable(false);
  remove_->enable(false);
}

RemoteDirectoryPanel::~RemoteDirectoryPanel() {
  // The handlers are detached here, while the fields and the handler object still live; the
  // members are destroyed after this body.
  for (size_t i = 0; i < std::size(kRdColumns); ++i)
    fieldHandler_->stopHandlingEventsFor(&fields_->field(static_cast<int>(i)));
  stopHandlingEventsFor(this);
}

bool RemoteDirectoryPanel::command(corbel::Event& event) {
  // The control's id is in the low 16 bits, so the rest is masked off before the comparison.
  switch (event.wparam() & 0xFFFF) {
    case kAdd: add(); return true;
    case kChange: change(); return true;
    case kRemove: remove(); return true;
    default: return false;
  }
}

// Entries are appended to what is already listed, so a refill has to empty the list first. They do
// not pass findConflict, so duplicates in a loaded record stay listed.
void RemoteDirectoryPanel::fill(const RDIR* array, uint16_t count) {
  if (array == nullptr) return;
  for (uint16_t i = 0; i < count; ++i) addEntry(rd_values(array[i]));
}

void RemoteDirectoryPanel::fillFrom(const cf_summary& record) { fill(record.rdir, record.envelope.numremotedirs); }

void RemoteDirectoryPanel::fillFromSection(const dys_summary& section) { fill(section.rdir, section.numremotedirs); }

// Builds the complete new array before it touches the old one. Three entries take 3 * 720 = 2160
// bytes; an empty list allocates nothing, frees the old array and leaves a null pointer.
uint16_t RemoteDirectoryPanel::store(CO_CTX ctx, RDIR*& array) const {
  const int n = entryCount();
  RDIR* made = nullptr;
  if (n != 0) {
    made = static_cast<RDIR*>(co_malloc(ctx, static_cast<uint32_t>(n) * sizeof(RDIR), CO_TSKMEM, kRdArrayTag));
    // The old array goes only once the new one is there: a holder never
    // counts entries it has not got.
    if (made == nullptr) return UC_ERR_NO_MEMORY;
    for (int i = 0; i < n; ++i) rd_put(made[i], list_->entry(i).values());
  }
  if (array != nullptr) co_free_int(ctx, array, kRdArrayTag);
  array = made;
  return 0;
}

uint16_t RemoteDirectoryPanel::saveTo(CO_CTX ctx, cf_summary& record) const {
  const uint16_t rc = store(ctx, record.rdir);
  // Both counts change only together with the array, so after a failure they still describe the
  // old one.
  if (rc == 0) record.rdir_count = record.envelope.numremotedirs = static_cast<uint16_t>(entryCount());
  return rc;
}

uint16_t RemoteDirectoryPanel::saveToSection(CO_CTX ctx, dys_summary& section) const {
  const uint16_t rc = store(ctx, section.rdir);
  if (rc == 0) section.numremotedirs = static_cast<uint16_t>(entryCount());
  return rc;
}

void RemoteDirectoryPanel::clearFields() { fields_->setValues({}); }

// With the records gone the selection count is 0, so selectionChanged empties the fields and turns
// all three buttons off.
void RemoteDirectoryPanel::removeAll() {
  list_->removeAllRecords();
  selectionChanged();
}

// Server, exported directory and mounted file system are required; the two options, values 2 and
// 4, may stay empty. A server name of three blanks counts as missing.
bool RemoteDirectoryPanel::requiredFieldsFilled() const {
  const RemoteDirectoryEntry::Values v = fields_->values();
  return rd_has_text(v[0]) && rd_has_text(v[1]) && rd_has_text(v[3]);
}

// Stops at the first selected entry; with none selected the fields keep their text.
void RemoteDirectoryPanel::showSelected() {
  for (int i = 0; i < entryCount(); ++i)
    if (list_->isSelected(i)) return fields_->setValues(list_->entry(i).values());
}

// This is more than a query: it shows the message itself, so callers only have to stop. With 15
// listed one more fits, with 16 none.
bool RemoteDirectoryPanel::full() {
  if (entryCount() < SWP_MAX_RDIR) return false;
  SwInsertMessageBox(this, kRdTooMany).showMsg();
  return true;
}

// The limit is tested here as well as in add, because fill comes here directly.
bool RemoteDirectoryPanel::addEntry(RemoteDirectoryEntry::Values values) {
  if (full()) return false;
  corbel::RecordAllocator one(1);
  one.add(std::make_unique<RemoteDirectoryEntry>(std::move(values)));
  list_->addRecords(one);
  return true;
}

// Both tests run on one entry before the next is looked at. If entry 0 shares the mounted file
// system and entry 1 the server and directory, the answer is kSameMount.
uint16_t RemoteDirectoryPanel::findConflict(const RemoteDirectoryEntry& entry) const {
  for (int i = 0; i < entryCount(); ++i) {
    const RemoteDirectoryEntry& listed = list_->entry(i);
    if (listed.directory() == entry.directory() && listed.server() == entry.server()) return kSameDirectory;
    if (strcasecmp(listed.mountedFileSystem().c_str(), entry.mountedFileSystem().c_str()) == 0) return kSameMount;
  }
  return 0;
}

void RemoteDirectoryPanel::add() {
  // Tested before the conflicts, so a full list gives one message, and the addEntry below cannot
  // be refused.
  if (full()) return;
  const RemoteDirectoryEntry entry(fields_->values());
  switch (findConflict(entry)) {
    case kSameDirectory:
      SwInsertMessageBox(this, kRdSameDirectoryText).showMsg();
      fields_->field(1).setFocus();
      return;
    case kSameMount:
      SwInsertMessageBox(this, kRdSameMountText).showMsg();
      fields_->field(3).setFocus();
      return;
    default: break;
  }
  addEntry(entry.values());
  clearFields();
  fields_->field(0).setFocus();
}

// The values are replaced in place, so the entry keeps its position in the list and in the saved
// array. The loop would give the same values to several selected entries; the button is enabled
// only for one.
void RemoteDirectoryPanel::change() {
  for (int i = 0; i < entryCount(); ++i) {
    if (!list_->isSelected(i)) continue;
    list_->entry(i).setValues(fields_->values());
    list_->refreshRecord(i);
  }
  fields_->field(0).setFocus();
}

void RemoteDirectoryPanel::remove() {
  // Runs from the end because a removal moves the later entries up. Going forward with 1 and 2
  // selected, removing 1 would put the old 2 at position 1 and the loop would pass over it.
  for (int i = entryCount() - 1; i >= 0; --i)
    if (list_->isSelected(i)) list_->removeRecord(i);
  // Nothing is selected now: the fields emptied, the buttons off.
  selectionChanged();
}

// Remove is left alone, since typing in the fields does not alter the selection.
void RemoteDirectoryPanel::updateButtons() {
  const bool filled = requiredFieldsFilled();
  add_->enable(filled);
  change_->enable(filled && selectedCount() == 1);
}

// With one entry selected its values are shown and all three buttons are on; with two the fields
// are empty and only Remove is on. The buttons are set after the fields, so these states stand
// whatever the text changes did to them.
void RemoteDirectoryPanel::selectionChanged() {
  const int n = selectedCount();
  clearFields();
  if (n == 1) showSelected();
  add_->enable(n == 1);
  change_->enable(n == 1);
  remove_->enable(n > 0);
}

// The notebook's side.

void SWPConfigurationNotebook::buildRemoteDirectoriesPage() {
  remoteDirectoryPanel_ = std::make_unique<RemoteDirectoryPanel>(notebook_.get());
  notebook_->addPage(remoteDirectoryPanel_.get(), corbel::app_text(kRdTab), corbel::app_text(kRdStatus), true);
}

int SWPConfigurationNotebook::fillRemoteDirectoriesPage() {
  if (remoteDirectoryPanel_ != nullptr) remoteDirectoryPanel_->fillFrom(*record_);
  return 0;
}

int SWPConfigurationNotebook::saveRemoteDirectoriesPage() {
  return remoteDirectoryPanel_ != nullptr ? remoteDirectoryPanel_->saveTo(connection_.taskWS(), *record_) : 0;
}

// Acts only when this page is on top and returns false otherwise. The list is emptied before the
// fill, which appends: three entries would otherwise become six. The values come from the record,
// so edits not yet saved to it are lost.
bool SWPConfigurationNotebook::refillRemoteDirectoriesPage(const corbel::Window* top) {
  if (remoteDirectoryPanel_ == nullptr || top != remoteDirectoryPanel_.get()) return false;
  remoteDirectoryPanel_->clearFields();
  remoteDirectoryPanel_->removeAll();
  fillRemoteDirectoriesPage();
  return true;
}
