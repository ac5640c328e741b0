// The configuration notebook's Objects page: its build, commands, fill,
// save and checks, the objects container (swobjpag.h), and the notebook's
// Objects operations (swcfgnbk.h) that hand over to the page.
#include "swprep/pages/swobjpag.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "guiutil/swtext.h"
#include "guiutil/swsrvcon.h"
#include "mora/co/bytes.h"
#include "mora/cc/cc_dys.h"
#include "mora/co/attrstr.h"
#include "mora/co/fileattr.h"
#include "mora/co/file.h"
#include "mora/co/memory.h"
#include "mora/co/object.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/pages/swcondop.h"
#include "swprep/pages/swfattr.h"
#include "swprep/pages/swpdysec.h"
#include "swprep/notebook/swpgbar.h"
#include "swprep/profiles/swpnewpi.h"

namespace {

using corbel::Application;

// Holds a package's objects as container records between a fill from the configuration record and
// a save back into it. The section selector and sectionItems_ share one index, with this
// placeholder at 0 in both, so a change to one must keep the other in step. scratch_ is a single
// entry reused by fill and by both ways of adding, each of which overwrites its names before
// making a record from it. save builds a fresh header array, swaps it in and then drops the
// sections that no object names. The notebook's own methods at the end pass their calls on to the
// page.
constexpr char kNewSection[] = "-- NEW --";
constexpr uint16_t kObjectsTab = 8026;
constexpr uint16_t kObjectsStatus = 8027;
constexpr uint16_t kSourceText = 8028;
constexpr uint16_t kActionText = 8029;
constexpr uint16_t kActionSelectorText = 8030;
constexpr uint16_t kOtherAction = 8035;
constexpr uint16_t kAddFilesText = 8036;
constexpr uint16_t kAddText = 8037;
constexpr uint16_t kObjectsTitle = 8038;  // also the file dialog's title
// Indexed by column number, so the order must follow the column constants of ObjectRecord.
constexpr uint16_t kColumnHeadings[ObjectRecord::kColumns] = {8039, 8040, 8041, 8234, 8235,
                                                              8236, 8237, 8238, 8239, 8240};
constexpr uint16_t kAttributesText = 8042;
constexpr uint16_t kRemoveText = 8043;
constexpr uint16_t kSectionText = 8243;
constexpr uint16_t kSectionButtonText = 8244;
constexpr uint16_t kPackFilesText = 8254;
constexpr uint16_t kSecureText = 8255;
constexpr uint16_t kNotebookErrorTitle = 6010;
constexpr uint16_t kEmptyPackage = 6028;
constexpr uint16_t kRemoteOntoItself = 6019;
constexpr uint16_t kNoAction = 6046;
constexpr uint16_t kObjectsErrorTitle = 6030;
constexpr uint16_t kNotAFile = 6029;
constexpr uint16_t kFileDialogPanel = 7032;
constexpr int kSourceLimit = 255;
constexpr int kActionLimit = 100;
constexpr int kSplitPixels = 300;
constexpr int kSelectorWidth = 178;
constexpr int kSelectorHeight = 25;
// Eight characters and a closing zero: store_object cuts owner and group to kOwnerBytes - 1, so
// "administrator" is stored as "administ".
constexpr size_t kOwnerBytes = 9;
// The columns the reduced notebook keeps.
constexpr int kReducedColumns[] = {ObjectRecord::kAction, ObjectRecord::kSource, ObjectRecord::kTarget,
                                   ObjectRecord::kSize};

// Offsets from the control-id base.
enum Offset : int {
  kSourceLabel = 29,
  kSource = 30,
  kActionLabel = 31,
  kAction = 32,
  kAddFiles = 33,
  kAdd = 34,
  kUpperGroup = 35,
  kContainer = 36,
  kAttributes = 37,
  kRemove = 38,
  kObjectsBar = 39,
  kSectionLabel = 40,
  kSectionList = 41,
  // Taken from the class because the notebook compares with the same constant and handles this
  // button itself.
  kSectionButton = SwpObjectsPage::kSectionButtonOffset,
  kPackageOptions = 253,
  kPackFiles = 254,
  kSecurePackage = 255,
};

// The length stops at the field's size, so a field filled to its last byte, without a closing
// zero, still reads correctly.
std::string text_field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Null both for a missing record and for a record without a driver part; fill and save test for
// it.
ag_summary* driver_part(cf_summary* record) {
  return record != nullptr ? static_cast<ag_summary*>(record->drv_summary) : nullptr;
}

// The three attribute texts of a record into the header, each that is
// not empty with its override bit; a text refused stays out.
void store_attribute_texts(CO_CTX ctx, const ObjectRecord& r, AG_FILE_INFO& f) {
  // The value and its override bit are set together and only after a successful conversion, so a
  // bit never announces a value that was not read.
  if (uint8_t bits = 0; !r.generalAttributes().empty() && co_str_to_genatr(ctx, r.generalAttributes().c_str(), &bits) == 0) {
    f.general_file_attr = bits;
    f.override_attrs |= CO_OVR_GENERAL;
  }
  if (uint32_t mode = 0; !r.unixAttributes().empty() && co_str_to_uxatr(ctx, r.unixAttributes().c_str(), &mode) == 0) {
    f.vantix_file_attr = mode;
    f.override_attrs |= CO_OVR_MODE;
  }
  if (uint16_t bits = 0; !r.netwareAttributes().empty() && co_str_to_nwatr(ctx, r.netwareAttributes().c_str(), &bits) == 0) {
    f.nwext_file_attr = bits;
    f.override_attrs |= CO_OVR_NETWARE;
  }
}

// An object header of the page's record (the save's step 2 for one entry).
void store_object(CO_CTX ctx, const ObjectRecord& r, ag_moh_info& m) {
  // The entry supplies names, type and action; what it does not carry, such as owner and
  // subdirectories, is read from the record itself.
  const ObjectListEntry entry(r);
  // Must come before the fields are set: the |= on override_attrs further down builds on what this
  // call leaves there.
  uc_ag_new_moh(ctx, &m);
  co::bytes::field_put(m.source_name, entry.sourceName);
  co::bytes::field_put(m.target_name, entry.targetName);
  m.objtype = entry.objectType;
  m.objaction = entry.action;
  // The create action is tested as a bit, so a combined action counts too, and such an object is a
  // pattern even when its source name has no wild card.
  const bool pattern = swp_has_wild_card(entry.sourceName) || (entry.action & SWP_ACT_CREATE) != 0;
  m.objclass = pattern ? UC_OBJ_WILDCARD : UC_OBJ_SINGLE;
  // The profile knows INCLUDE SUBDIRS as YES or NO only: a create's 4 is a yes.
  if (pattern) m.incsubdirs = r.includeSubdirectories() != 0 ? 1 : 0;
  // Has to follow the line above, since it takes back a yes set there: a delete whose target is a
  // pattern is stored without subdirectories.
  if (entry.action == SWP_ACT_DELETE && swp_has_wild_card(entry.targetName)) m.incsubdirs = 0;
  co::bytes::field_put(m.remote_source, r.sourceAtInstall());
  // The bit is cleared as well as set. A type that came from the profile may still carry it after
  // the user has turned tokens off.
  m.objtype = static_cast<uint16_t>(r.withTokens() != 0 ? m.objtype | SWP_OBJ_TOKENS : m.objtype & ~SWP_OBJ_TOKENS);
  // Remote objects and deletes get no owner, group or attributes from the page.
  if ((m.objtype & SWP_OBJ_REMOTE) == 0 && entry.action != SWP_ACT_DELETE) {
    AG_FILE_INFO& f = m.file_info;
    co::bytes::field_put(f.group_name, r.group().substr(0, kOwnerBytes - 1));
    co::bytes::field_put(f.owner_name, r.owner().substr(0, kOwnerBytes - 1));
    // These two bits are set even for empty texts, unlike the attribute bits, which need a text
    // that converts.
    f.override_attrs |= CO_OVR_GROUP | CO_OVR_OWNER;
    // With the file's own attributes kept, the three texts are left out of the header, whatever
    // they hold.
    if (r.keepAttributes() == 0) store_attribute_texts(ctx, r, f);
  }
  // Starts at none; save raises it once the object's section names have been recorded.
  m.numdys = 0;
}

// A header's attribute text when the profile names it, else empty.
template <class Bits, class ToText>
std::string attribute_text(CO_CTX ctx, const AG_FILE_INFO& f, uint8_t override, Bits bits, ToText to_text) {
  // The override bit decides, not the value: a value of 0 with its bit set is still converted to
  // text.
  if ((f.override_attrs & override) == 0) return {};
  // Zeroed, so the result is an empty text if the converter writes nothing.
  char text[16] = {};
  to_text(ctx, bits, text);
  return text;
}

// The file dialog's help: its own panel through the notebook's help window.
class AddFilesHelp : public corbel::IFileDialogHandler {
 public:
  explicit AddFilesHelp(corbel::IHelpWindow* help) : help_(help) {}
  void help(corbel::FileDialog&) override {
    if (help_ != nullptr) help_->showPanel(kFileDialogPanel);
  }

 private:
  // Borrowed from the notebook and may be null, in which case the help request does nothing.
  corbel::IHelpWindow* help_;
};

}  // namespace

ObjectContainer::ObjectContainer(uint16_t id, corbel::Window* parent, SwpObjectsPage& page)
    : corbel::Container(id, parent), page_(&page) {
  // The container is its own selection handler, so selectedChanged passes its changes on to the
  // page.
  handleEventsFor(this);
}

ObjectContainer::~ObjectContainer() { stopHandlingEventsFor(this); }

// Counts afresh on each call, so there is no stored number to keep in step when records are added
// or removed.
int ObjectContainer::selectedCount() const {
  int selected = 0;
  for (int i = 0; i < recordCount(); ++i) selected += isSelected(i) ? 1 : 0;
  return selected;
}

bool ObjectContainer::selectedChanged(corbel::Event&) {
  page_->selectionChanged();
  return true;
}

bool ObjectSourceEditHandler::edit(corbel::Event&) {
  page_->updateAddButton();
  return false;
}

// The controls are built first, then laid out, then given their start state. The section selector
// gets its placeholder here, so that sectionItems_ and the list agree before the first fill.
SwpObjectsPage::SwpObjectsPage(corbel::INotebook& notebook, uint16_t base, corbel::Frame& frame,
                               SwServerConnection& connection, uint8_t packageKind)
    : notebook_(notebook), base_(base), frame_(frame), connection_(connection), packageKind_(packageKind) {
  canvas_ = std::make_unique<corbel::IMultiCellCanvas>(kCanvas, &notebook_);
  corbel::IMultiCellCanvas* page = canvas_.get();
  rows_ = std::make_unique<corbel::IMultiCellCanvas>(ctl(kUpperGroup), page, std::string_view{});
  corbel::IMultiCellCanvas* rows = rows_.get();
  sourceLabel_ = std::make_unique<corbel::IStaticText>(ctl(kSourceLabel), rows, corbel::app_text(kSourceText));
  sourceField_ = std::make_unique<corbel::IEntryField>(ctl(kSource), rows, kSourceLimit);
  actionLabel_ = std::make_unique<corbel::IStaticText>(ctl(kActionLabel), rows, corbel::app_text(kActionText));
  actionSelector_ = std::make_unique<corbel::ComboBox>(ctl(kAction), rows, corbel::ComboStyle::dropDownList);
  addFilesButton_ = std::make_unique<corbel::IPushButton>(ctl(kAddFiles), rows, corbel::app_text(kAddFilesText));
  addButton_ = std::make_unique<corbel::IPushButton>(ctl(kAdd), page, corbel::app_text(kAddText));
  container_ = std::make_unique<ObjectContainer>(ctl(kContainer), page, *this);
  sectionLabel_ = std::make_unique<corbel::IStaticText>(ctl(kSectionLabel), rows, corbel::app_text(kSectionText));
  sectionList_ = std::make_unique<corbel::ComboBox>(ctl(kSectionList), rows, corbel::ComboStyle::dropDownList);
  sectionList_->insertItem(0, kNewSection);
  // The placeholder's partner at index 0. Its section pointer is not to be used; loops over real
  // sections start or stop at 1.
  sectionItems_.assign(1, SectionItem{});
  sectionList_->select(0);
  sectionButton_ = std::make_unique<corbel::IPushButton>(ctl(kSectionButton), rows, corbel::app_text(kSectionButtonText));
  attributesButton_ = std::make_unique<corbel::IPushButton>(ctl(kAttributes), page, corbel::app_text(kAttributesText));
  removeButton_ = std::make_unique<corbel::IPushButton>(ctl(kRemove), page, corbel::app_text(kRemoveText));
  packageOptions_ = std::make_unique<corbel::ISetCanvas>(ctl(kPackageOptions), page);
  packFiles_ = std::make_unique<corbel::ICheckBox>(ctl(kPackFiles), packageOptions_.get(), corbel::app_text(kPackFilesText));
  securePackage_ = std::make_unique<corbel::ICheckBox>(ctl(kSecurePackage), packageOptions_.get(), corbel::app_text(kSecureText));
  bar_ = std::make_unique<PageButtonBar>(ctl(kObjectsBar), page);

  rows->addToCell(sourceLabel_.get(), 1, 1).addToCell(sourceField_.get(), 2, 1).addToCell(addFilesButton_.get(), 3, 1);
  rows->addToCell(actionLabel_.get(), 1, 2).addToCell(actionSelector_.get(), 2, 2);
  rows->addToCell(sectionLabel_.get(), 1, 3).addToCell(sectionList_.get(), 2, 3).addToCell(sectionButton_.get(), 3, 3);
  page->addToCell(rows, 2, 2, 8, 8)
      .addToCell(addButton_.get(), 11, 3, 1, 2)
      .addToCell(container_.get(), 2, 12, 8, 8)
      .addToCell(attributesButton_.get(), 11, 12)
      .addToCell(removeButton_.get(), 11, 15)
      .addToCell(packageOptions_.get(), 2, 20, 10, 1)
      .addToCell(bar_.get(), 2, 22, 10, 1);
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  for (const int column : {4, 6, 8, 11}) page->setColumnWidth(column, cell.width, true);
  page->setColumnWidth(12, cell.width).setRowHeight(16, cell.height, true).setRowHeight(23, cell.height);
  rows->setColumnWidth(2, cell.width, true);

  if (packageKind_ == 1) {
    // The face knows the average character width; the widest is taken as
    // twice it.
    const int width = 5 * 2 * sourceField_->fontMetrics().charWidth;
    sourceField_->setMinimumSize(corbel::Size{width, sourceField_->fontCharHeight() + 8});
  }
  // The remote copy is left out for package kind 0, so item numbers differ between kinds; the code
  // therefore reads the selector's text rather than its position.
  for (const uint16_t id : {SWP_TEXT_COPY_FILE, SWP_TEXT_COPY_REMOTE, SWP_TEXT_DELETE_FILE, SWP_TEXT_COPY_DIRECTORY,
                            SWP_TEXT_DELETE_DIRECTORY, kOtherAction})
    if (id != SWP_TEXT_COPY_REMOTE || packageKind_ != 0) actionSelector_->addItem(corbel::app_text(id));
  actionSelector_->setLimit(kActionLimit);
  actionSelector_->setText(corbel::app_text(kActionSelectorText));
  actionSelector_->select(0);
  for (corbel::ComboBox* selector : {actionSelector_.get(), sectionList_.get()})
    selector->setMinimumSize(corbel::Size{kSelectorWidth, kSelectorHeight});
  addButton_->enable(false);
  corbel::Container& objects = *container_;
  // Several objects can be removed at once, while the attributes dialog needs exactly one;
  // selectionChanged sets the two buttons by that.
  objects.setMultipleSelection(true);
  objects.showHeadings(true);
  objects.setTitle(corbel::app_text(kObjectsTitle));
  for (int column = 0; column < ObjectRecord::kColumns; ++column) {
    objects.addColumn(column);
    objects.setHeading(column, corbel::app_text(kColumnHeadings[column]));
  }
  objects.setSplitBar(ObjectRecord::kSource, kSplitPixels);
  attributesButton_->enable(false);
  removeButton_->enable(false);
  notebook_.addPage(page, corbel::app_text(kObjectsTab), corbel::app_text(kObjectsStatus), true);
  // Made after the source field it listens to; the Add button was switched off above and follows
  // the field's text from here on.
  sourceEditHandler_ = std::make_unique<ObjectSourceEditHandler>(*this);
  sourceEditHandler_->handleEventsFor(sourceField_.get());
}

// The handler is detached here, while the field it listens to still exists.
SwpObjectsPage::~SwpObjectsPage() { sourceEditHandler_->stopHandlingEventsFor(sourceField_.get()); }

// Hides controls but destroys none. The section list still works for fill and save, and the hidden
// check boxes keep the state that fill gave them, which save writes back.
void SwpObjectsPage::reduce() {
  for (corbel::Window* w : std::initializer_list<corbel::Window*>{sectionLabel_.get(), sectionList_.get(), sectionButton_.get()}) {
    rows_->removeFromCell(w);
    w->show(false);
  }
  for (int column = 0; column < ObjectRecord::kColumns; ++column)
    if (std::find(std::begin(kReducedColumns), std::end(kReducedColumns), column) == std::end(kReducedColumns))
      container_->showColumn(column, false);
  for (corbel::ICheckBox* box : {packFiles_.get(), securePackage_.get()}) {
    box->show(false);
    box->enable(false);
  }
}

// False tells the caller that the offset is not one of this page's commands. The section button
// also ends there, as the notebook takes it before calling.
bool SwpObjectsPage::command(int offset, corbel::IHelpWindow* help, bool infoArea) {
  switch (offset) {
    case kAddFiles: addFiles(help); return true;
    case kAdd: addTyped(); return true;
    case kAttributes: editAttributes(infoArea); return true;
    case kRemove: removeSelected(); return true;
    default: return false;
  }
}

// Finds the name by the list's text and answers the entry at the same index. The pointer goes into
// a vector, so use it before sections are added or removed. A joined text such as "A; B" is
// compared as a whole, not split.
SectionItem* SwpObjectsPage::sectionItem(std::string_view name) {
  for (int i = 0; i < sectionList_->count(); ++i)
    if (sectionList_->itemText(i) == name) return &sectionItems_[static_cast<size_t>(i)];
  return nullptr;
}

// The placeholder means no section and becomes an empty name, which the callers test before
// counting.
std::string SwpObjectsPage::chosenSection() const {
  const std::string text = sectionList_->text();
  return text == kNewSection ? std::string() : text;
}

bool SwpObjectsPage::readableFile(const std::string& name) const {
  // A pattern names no file; a directory opens for reading here and is
  // refused as well.
  if (name.empty() || swp_has_wild_card(name)) return false;
  CO_CTX ctx = connection_.taskWS();
  // Starts at 0 and is the only result looked at, so anything not reported as a regular file is
  // refused.
  uint16_t kind = 0;
  co_check_obj(ctx, name.c_str(), &kind);
  if (kind != CO_OBJ_FILE) return false;
  co::FileHandle file(ctx);
  // The open is a trial for read access; nothing is read from the file.
  return co_open(ctx, name.c_str(), 0, file.out()) == 0;
}

// The name must pass readableFile, so patterns and directories cannot be added by typing. After a
// refusal the field keeps its text for correction.
void SwpObjectsPage::addTyped() {
  const std::string name = sourceField_->text();
  if (!readableFile(name)) {
    vuut::MoraErrorBox(&notebook_, kObjectsErrorTitle, kNotAFile);
    return;
  }
  // scratch_ outlasts the call and still holds the entry before, so source, target, action and
  // section are all set anew.
  scratch_.sourceName = name;
  scratch_.targetName = name;
  scratch_.setAction(actionSelector_->text());
  scratch_.sectionName = chosenSection();
  // The section's object count rises only when a real section is chosen.
  if (SectionItem* item = scratch_.sectionName.empty() ? nullptr : sectionItem(scratch_.sectionName)) ++item->count;
  add(scratch_, true);
}

// Two passes: the counts are lowered while the records can still be read, then the records are
// removed.
void SwpObjectsPage::removeSelected() {
  ObjectContainer& objects = *container_;
  for (int i = 0; i < objects.recordCount(); ++i) {
    const auto* record = static_cast<const ObjectRecord*>(objects.record(i));
    if (!objects.isSelected(i) || record->sectionName().empty()) continue;
    if (SectionItem* item = sectionItem(record->sectionName())) --item->count;
  }
  // From the end, so that a removal does not shift positions still to be visited: with 1 and 3
  // selected, 3 goes first and 1 is still 1.
  for (int i = objects.recordCount() - 1; i >= 0; --i)
    if (objects.isSelected(i)) objects.removeRecord(i);
  selectionChanged();
}

void SwpObjectsPage::addFiles(corbel::IHelpWindow* help) {
  // Declared before the dialog that points to it, so it is destroyed after the dialog.
  AddFilesHelp handler(help);
  const corbel::IFileDialog::Settings settings{corbel::app_text(kAddText), {}};
  corbel::IFileDialog dialog(&frame_, settings, &handler,
                             corbel::IFileDialog::defaultStyle | corbel::IFileDialog::helpButton |
                                 corbel::IFileDialog::multipleSelection);
  if (!dialog.pressedOK() || dialog.fileNames().empty()) return;
  // The first chosen name also appears in the source field; the loop then adds every acceptable
  // name, the first included.
  sourceField_->setText(dialog.fileNames().front());
  for (const std::string& name : dialog.fileNames()) {
    // The dialog answers its folder when nothing was chosen, and a typed
    // name may be anything: only a regular file is an object to copy.
    if (!readableFile(name)) {
      vuut::MoraErrorBox(&notebook_, kObjectsErrorTitle, kNotAFile);
      // One refused name does not end the run; the names after it are still tried.
      continue;
    }
    scratch_.sourceName = name;
    scratch_.targetName = name;
    scratch_.setAction(actionSelector_->text());
    scratch_.sectionName = chosenSection();
    // Compares with the container as it stands now, so a name repeated within the same choice is
    // caught too. The comparison is exact.
    bool listed = false;
    for (int i = 0; i < container_->recordCount() && !listed; ++i)
      listed = static_cast<const ObjectRecord*>(container_->record(i))->sourceName() == name;
    if (listed) continue;
    if (SectionItem* item = scratch_.sectionName.empty() ? nullptr : sectionItem(scratch_.sectionName)) ++item->count;
    add(scratch_, true);
  }
}

// Copies the first selected record into a value block, lets the dialog change a copy and writes
// the result back only on OK. With nothing selected it returns without a message.
void SwpObjectsPage::editAttributes(bool infoArea) {
  ObjectContainer& objects = *container_;
  int position = 0;
  while (position < objects.recordCount() && !objects.isSelected(position)) ++position;
  if (position == objects.recordCount()) return;
  auto& record = *static_cast<ObjectRecord*>(objects.record(position));
  FileAttributeValues in;
  in.infoArea = infoArea;
  in.actionText = record.actionText();
  in.sourceName = record.sourceName();
  in.targetName = record.targetName();
  in.sizeText = record.sizeText();
  in.fileGeneralAttributes = record.fileGeneralAttributes();
  // Starts at 1 to leave out the placeholder. selectedType is the list's index, one more than the
  // position in typeNames: the section at list item 2 is typeNames[1] and gives 2.
  for (int i = 1; i < sectionList_->count(); ++i) {
    in.typeNames.push_back(sectionList_->itemText(i).substr(0, COGUI_NAME_SLOT - 1));
    if (in.typeNames.back() == record.sectionName()) in.selectedType = i;
  }
  // Remote is recognised by the action's displayed text, so both sides must come from the same
  // text resource, as they do in validate.
  in.remote = record.actionText() == corbel::app_text(SWP_TEXT_COPY_REMOTE);
  in.sourceAtInstall = record.sourceAtInstall();
  in.owner = record.owner();
  in.group = record.group();
  in.generalAttributes = record.generalAttributes();
  in.unixAttributes = record.unixAttributes();
  in.netwareAttributes = record.netwareAttributes();
  in.flag20400 = record.includeSubdirectories() != 0;
  in.flag20450 = record.withTokens() != 0;
  in.useFileAttributes = record.keepAttributes() != 0;
  in.editable = packageKind_ != 0;
  FileAttributesDialog dialog(in, &frame_);
  // Any other ending leaves the record as it was, since nothing has been written to it yet.
  if (dialog.showModally() != FileAttributesDialog::kOk) return;
  const FileAttributeValues& out = dialog.result();
  record.setTargetName(out.targetName);
  record.setSourceAtInstall(out.sourceAtInstall);
  record.setSectionName(dialog.typeName());
  record.setOwner(out.owner);
  record.setGroup(out.group);
  record.setKeepAttributes(out.useFileAttributes ? 1 : 0);
  record.setGeneralAttributes(out.generalAttributes);
  record.setUnixAttributes(out.unixAttributes);
  record.setNetwareAttributes(out.netwareAttributes);
  record.setIncludeSubdirectories(out.flag20400 ? 1 : 0);
  // Stored as the flag's own bit or 0, the same form that fill uses.
  record.setWithTokens(out.flag20450 ? SWP_OBJ_TOKENS : 0);
  // After all the setters, so that the row is redrawn once with the final values.
  objects.refreshRecord(position);
}

// The text is trimmed first, so a field holding only blanks keeps Add off.
void SwpObjectsPage::updateAddButton() { addButton_->enable(!sw_trim(sourceField_->text()).empty()); }

void SwpObjectsPage::selectionChanged() {
  const int selected = container_->selectedCount();
  attributesButton_->enable(selected == 1);
  removeButton_->enable(selected >= 1);
}

// The record is made from the entry, whose owner may then reuse it; scratch_ is passed this way.
// The buttons are refreshed because the new record may be selected.
void SwpObjectsPage::add(ObjectListEntry& entry, bool select) {
  addRecord(*container_, std::make_unique<ObjectRecord>(connection_.taskWS(), entry), select);
  selectionChanged();
}

// Takes over the record; a null one adds nothing. It uses no page state, which lets the notebook
// call it for a container of its choice.
void SwpObjectsPage::addRecord(ObjectContainer& container, std::unique_ptr<ObjectRecord> record, bool select) {
  if (record == nullptr) return;
  corbel::RecordAllocator one(1);
  one.add(std::move(record));
  container.addRecords(one);
  // The new record is taken to be the last one. With `select` false it is explicitly unselected.
  container.setSelected(container.recordCount() - 1, select);
}

// Sections come before objects, because each object raises the count of its section and the lookup
// needs the list complete. All old sections and records are dropped first, so the page can be
// filled again.
void SwpObjectsPage::fill(cf_summary& record) {
  // Stops above 0 so that the placeholder stays, and runs backwards so that the positions still to
  // be removed hold.
  for (int i = sectionList_->count() - 1; i > 0; --i) sectionList_->removeItem(i);
  sectionItems_.assign(1, SectionItem{});
  for (DC_LIST_ELEMENT* e = record.dys.first; e != nullptr; e = e->next) {
    auto* section = static_cast<dys_summary*>(e->data);
    sectionList_->addItem(text_field(section->name, sizeof section->name));
    // The pointer is borrowed from the record's section list and stays usable until
    // removeUnnamedSections clears that section.
    sectionItems_.push_back(SectionItem{section, 0});
  }
  sectionList_->select(0);
  container_->removeAllRecords();
  const ag_summary* s = driver_part(&record);
  CO_CTX ctx = connection_.taskWS();
  // A record without a driver part or object array shows an empty container, even when the header
  // names a number of objects.
  const uint16_t count = s != nullptr && s->moh_array != nullptr ? s->header.numobjects : 0;
  corbel::RecordAllocator records(count);
  for (uint16_t i = 0; i < count; ++i) {
    const ag_moh_info& m = s->moh_array[i];
    scratch_.sourceName = text_field(m.source_name, sizeof m.source_name);
    scratch_.targetName = text_field(m.target_name, sizeof m.target_name);
    scratch_.objectType = m.objtype;
    scratch_.action = m.objaction;
    // A pair without a text shows none, not the text of the object before.
    scratch_.actionText.clear();
    // Needs the type and action set above, from which the entry finds its text.
    scratch_.setActionExtended();
    // May join several names with "; ". Such a text is kept whole in the object record and taken
    // apart again when sections are removed or renamed.
    scratch_.sectionName = cogui_join_entry_names(*s, i);
    if (SectionItem* item = scratch_.sectionName.empty() ? nullptr : sectionItem(scratch_.sectionName)) ++item->count;
    // Hides the parameter of the same name: within the loop `record` is the object's record, not
    // the configuration record.
    auto record = std::make_unique<ObjectRecord>(ctx, scratch_);
    const AG_FILE_INFO& f = m.file_info;
    record->setIncludeSubdirectories(m.incsubdirs);
    record->setSourceAtInstall(text_field(m.remote_source, sizeof m.remote_source));
    record->setWithTokens((m.objtype & SWP_OBJ_TOKENS) != 0 ? SWP_OBJ_TOKENS : 0);
    record->setOwner(text_field(f.owner_name, sizeof f.owner_name));
    record->setGroup(text_field(f.group_name, sizeof f.group_name));
    // Only the texts the profile names are shown and saved again: a text
    // the profile leaves out would come back as a new attribute line.
    record->setGeneralAttributes(attribute_text(ctx, f, CO_OVR_GENERAL, f.general_file_attr, co_genatr_to_str));
    record->setUnixAttributes(attribute_text(ctx, f, CO_OVR_MODE, f.vantix_file_attr, co_uxatr_to_str));
    record->setNetwareAttributes(attribute_text(ctx, f, CO_OVR_NETWARE, f.nwext_file_attr, co_nwatr_to_str));
    // One named attribute is enough to turn off keeping the file's own; without any, the record
    // stays as its constructor set it.
    if ((f.override_attrs & (CO_OVR_GENERAL | CO_OVR_MODE | CO_OVR_NETWARE)) != 0) record->setKeepAttributes(0);
    records.add(std::move(record));
  }
  container_->addRecords(records);
  selectionChanged();
  // Without a driver part the two boxes keep their former state.
  if (s != nullptr) {
    packFiles_->select(s->header.comp.kind != DC_COMP_NONE);
    securePackage_->select(s->header.secure_package == 1);
  }
}

// The new array is allocated before anything old is freed, and the old one is freed before pointer
// and count are overwritten. Changing that order would lose the objects on a lack of memory, or
// free the old array with the new count.
void SwpObjectsPage::save(cf_summary& record) {
  ag_summary* s = driver_part(&record);
  if (s == nullptr) return;
  CO_CTX ctx = connection_.taskWS();
  const ObjectContainer& objects = *container_;
  const auto count = static_cast<uint16_t>(objects.recordCount());
  // An empty container needs no array, so null here means failure only when the count is not 0.
  ag_moh_info* array = count == 0 ? nullptr : uc_alloc<ag_moh_info>(ctx, uint32_t{AG_MOH_LEN} * count, "SWP_OBJECTS");
  // No memory for the new array: the record keeps its objects.
  if (count != 0 && array == nullptr) return;
  // The names are recorded afresh for each object in the loop, so the old list has to go first or
  // its entries would stay beside the new ones.
  if (s->dys_names.first != nullptr) cc_ag_free_dys_list(ctx, &s->dys_names);
  for (uint16_t i = 0; i < count; ++i) {
    const auto& r = *static_cast<const ObjectRecord*>(objects.record(i));
    store_object(ctx, r, array[i]);
    // The mark counts the names recorded, so that the record reads as a
    // profile read it would.
    if (!r.sectionName().empty() && cogui_add_id_entry(ctx, *s, i, r.sectionName()) != 0)
      array[i].numdys = static_cast<const MOH_DYS_NAME*>(s->dys_names.last->data)->numdys;
  }
  if (s->moh_array != nullptr) {
    // Uses the old count still in the summary: first what the headers own, then the block itself.
    ag_free_moh(ctx, s->moh_count, s->moh_array);
    co_free_int(ctx, s->moh_array, "saveObjectsPage");
  }
  s->moh_array = array;
  s->moh_count = count;
  s->header.numobjects = count;
  // After the objects are stored, since this may free sections; whether one stays is judged by the
  // container's texts.
  removeUnnamedSections(ctx, record);
  s->header.comp.kind = packFiles_->isSelected() ? DC_COMP_NAMED : DC_COMP_NONE;
  s->header.secure_package = securePackage_->isSelected() ? 1 : 0;
}

namespace {

// Whether a record of the container names `section` among its "; "-joined
// section names: an object may stand in several sections at once.
bool named_by_objects(const ObjectContainer& objects, std::string_view section) {
  constexpr std::string_view kSeparator = "; ";
  for (int i = 0; i < objects.recordCount(); ++i) {
    std::string_view names = static_cast<const ObjectRecord*>(objects.record(i))->sectionName();
    for (size_t at = 0; at <= names.size();) {
      const size_t end = std::min(names.find(kSeparator, at), names.size());
      if (names.substr(at, end - at) == section) return true;
      at = end + kSeparator.size();
    }
  }
  return false;
}

}  // namespace

void SwpObjectsPage::removeUnnamedSections(CO_CTX ctx, cf_summary& record) {
  CF_ENVELOPE& env = record.envelope;
  // Runs from the last section down to 1, so erasing does not move those still to be checked. With
  // three items the body sees 2, then 1, and the placeholder at 0 is never touched.
  for (size_t i = sectionItems_.size(); i-- > 1;) {
    dys_summary* section = sectionItems_[i].section;
    if (named_by_objects(*container_, text_field(section->name, sizeof section->name))) continue;
    // The driver part begins behind the sections that stay.
    env.dys_length -= std::min(env.dys_length, section->total_length);
    cogui_clear_cf_lists(ctx, &record.dys, section);
    // A save while the notebook runs (the disk-space command) leaves no
    // item over the freed section.
    sectionList_->removeItem(static_cast<int>(i));
    sectionItems_.erase(sectionItems_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Counted from the list itself, so that both count fields agree with what is really linked
  // there.
  uint16_t kept = 0;
  for (const DC_LIST_ELEMENT* e = record.dys.first; e != nullptr; e = e->next) ++kept;
  record.dys_count = kept;
  env.numdynsects = kept;
}

// Answers 1 when an object is refused and 0 when all pass. The second check runs only after the
// first has passed, so at most one message appears.
int SwpObjectsPage::validate() {
  ObjectContainer& objects = *container_;
  const std::string remote = corbel::app_text(SWP_TEXT_COPY_REMOTE);
  // An object added with the other action before any copy or delete has
  // no type or action the profile can hold: its write would fail after
  // the notebook has gone, so Close refuses first and keeps the notebook.
  const auto refuse = [&](const std::function<bool(const ObjectRecord&)>& bad, uint16_t message) {
    bool failed = false;
    for (int i = 0; i < objects.recordCount(); ++i) {
      const bool marked = bad(*static_cast<const ObjectRecord*>(objects.record(i)));
      objects.setSelected(i, marked);
      failed = failed || marked;
    }
    selectionChanged();
    if (!failed) return false;
    // The page is brought to the front before the message, so that the marked objects are in view
    // behind it.
    notebook_.turnTo(notebook_.indexOf(canvas_.get()));
    vuut::MoraErrorBox(&frame_, kNotebookErrorTitle, message);
    return true;
  };
  if (refuse([](const ObjectRecord& r) { return r.objectType() == 0 || r.action() == 0; }, kNoAction)) return 1;
  // A remote copy is refused when its source at install equals its target, as it would copy a file
  // onto itself. The names are compared exactly, character by character.
  if (refuse([&](const ObjectRecord& r) { return r.actionText() == remote && r.sourceAtInstall() == r.targetName(); },
             kRemoteOntoItself))
    return 1;
  return 0;
}

// Adds to the list and to sectionItems_ in the same call, which keeps their indexes equal, and
// selects the new section for the next objects added.
void SwpObjectsPage::appendSection(dys_summary* section, const std::string& name, int count) {
  sectionList_->addItem(name);
  sectionItems_.push_back(SectionItem{section, count});
  sectionList_->select(sectionList_->count() - 1);
}

// The name is replaced at the same position, so sectionItems_ needs no change. The objects hold
// section names as text, so each of them has to be rewritten as well.
void SwpObjectsPage::renameSection(int item, const std::string& from, const std::string& to) {
  if (from == to) return;
  sectionList_->removeItem(item);
  sectionList_->insertItem(item, to);
  sectionList_->select(item);
  constexpr std::string_view kSeparator = "; ";
  ObjectContainer& objects = *container_;
  for (int i = 0; i < objects.recordCount(); ++i) {
    auto& record = *static_cast<ObjectRecord*>(objects.record(i));
    const std::string& names = record.sectionName();
    std::string renamed;
    // Rebuilds the joined text name by name: with "B" renamed to "X", "A; B; C" becomes "A", then
    // "; X", then "; C". Only whole names are replaced.
    for (size_t at = 0; at <= names.size();) {
      const size_t end = std::min(names.find(kSeparator, at), names.size());
      const std::string_view name = std::string_view(names).substr(at, end - at);
      renamed += (at == 0 ? "" : kSeparator);
      renamed += name == from ? std::string_view(to) : name;
      at = end + kSeparator.size();
    }
    // Objects that do not name the section are neither changed nor redrawn.
    if (renamed == names) continue;
    record.setSectionName(renamed);
    objects.refreshRecord(i);
  }
}

// Has to run before the other Objects operations below; except for objectsCommand, they use the
// page without testing for it.
void SWPConfigurationNotebook::buildObjectsPage() {
  objectsPage_ = std::make_unique<SwpObjectsPage>(*notebook_, controlIdBase_, *this, connection_, info_->packageKind());
}

void SWPConfigurationNotebook::reduceObjectsPage() { objectsPage_->reduce(); }

// Before the page is built no command is taken. The section button goes to the notebook's own
// editListEntry, everything else to the page.
bool SWPConfigurationNotebook::objectsCommand(int offset) {
  if (objectsPage_ == nullptr) return false;
  if (offset == SwpObjectsPage::kSectionButtonOffset) {
    editListEntry();
    return true;
  }
  return objectsPage_->command(offset, help_, infoAreaFlag_ != 0);
}

int SWPConfigurationNotebook::addTypedObject() {
  objectsPage_->addTyped();
  return 0;
}

int SWPConfigurationNotebook::removeSelectedObjects() {
  objectsPage_->removeSelected();
  return 0;
}

void SWPConfigurationNotebook::addObjectFiles() { objectsPage_->addFiles(help_); }

void SWPConfigurationNotebook::editObjectAttributes() { objectsPage_->editAttributes(infoAreaFlag_ != 0); }

void SWPConfigurationNotebook::updateObjectAddButton() { objectsPage_->updateAddButton(); }

void SWPConfigurationNotebook::objectSelectionChanged() { objectsPage_->selectionChanged(); }

void SWPConfigurationNotebook::addObject(ObjectListEntry& entry, bool select) { objectsPage_->add(entry, select); }

// Works on the container passed in, which need not be the page's, and takes over the record. The
// page's buttons are not refreshed here.
void SWPConfigurationNotebook::cnr_add_object(ObjectContainer& container, std::unique_ptr<ObjectRecord> record,
                                              bool select) {
  SwpObjectsPage::addRecord(container, std::move(record), select);
}

int SWPConfigurationNotebook::fillObjectsPage() {
  objectsPage_->fill(*record_);
  return 0;
}

int SWPConfigurationNotebook::saveObjectsPage() {
  objectsPage_->save(*record_);
  return 0;
}

// Passes on the page's answer, 1 for a refusal, which has by then been shown to the user.
int SWPConfigurationNotebook::validateObjectsPage() { return objectsPage_->validate(); }
