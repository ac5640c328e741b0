// The disk-space requirements window (swdiskspc.h), and the notebook's
// button and command that open it (swcfgnbk.h).
#include "swprep/pages/swdiskspc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "guiutil/swsrvcon.h"
#include "mora/co/dir.h"
#include "mora/co/memory.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "swprep/notebook/swcfgnbk.h"
#include "ui/common/mrxcvrows.h"

namespace {

using corbel::Application;

// Edits a list of directories, each with the kilobytes it needs, in a modal window opened from a
// notebook page. Controls builds the widgets, while Commands and Enabler turn their events into
// calls on DiskSpace. Both Calculate and Add first qualify the typed directory through
// get_directory, so measuring and listing work on the same form of the name. Changes gather in
// diskChecks_ and reach the general part when OK runs saveDiskSpaceData. The notebook saves its
// objects page before it builds the window, because measuring reads the record's objects and not
// the page.
constexpr uint16_t kDiskTitle = 11000;
constexpr uint16_t kDiskErrorTitle = 6010;
constexpr uint16_t kUnitText = 6013;
constexpr uint16_t kSizeZero = 6014;
constexpr uint16_t kNotMeasured = 6015;
constexpr uint16_t kSizeRange = 6016;
constexpr uint16_t kListedAlready = 6017;
constexpr uint16_t kClientId = 32776;
constexpr uint16_t kInactiveLine = 11013;
// Added to a control's id to find its information line: the directory field, 15505, uses text
// 25505.
constexpr uint16_t kFlyOverOffset = 10000;
constexpr uint16_t kDiskSpaceButtonText = 8178;
constexpr int kDiskSpaceButtonOffset = 184;
constexpr int kDirectoryLimit = 255;
// Serves twice: as the limit given to the size field and as the column where the unit text starts
// in a list line. Seven characters still admit 1000000, so the limit does not replace the range
// check in addCheck.
constexpr int kUnitColumns = 7;
constexpr int kDirectoryColumn = 14;

// Offsets of the window's controls from its id.
enum DiskOffset : uint16_t {
  kListLabel = 1,
  kDirectoryLabel = 2,
  kCheckList = 3,
  kRemove = 4,
  kDirectory = 5,
  kButtonBar = 6,
  kSizeLabel = 7,
  kSize = 8,
  kAdd = 9,
  kCalculate = 10,
  kUnitLabel = 11,
  kOkButton = 12,
  kCancelButton = 13,
  kHelpButton = 14,
  kEntryGroup = 15,
  kSizeRow = 16,
  kActionRow = 17,
  kListGroup = 19,
  kInfoArea = 20,
};

// The size field's text as the window reads it: blanks, a sign, digits; none
// gives 0. Saturated far beyond the range, so no value wraps into it.
int64_t typed_number(const std::string& text) {
  // Blanks alone are skipped, and reading stops at the first character that is not a digit. So "
  // -12x" gives -12, "abc" gives 0, and a sign with nothing after it gives 0.
  size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return 0;
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  int64_t value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at)
    value = std::min<int64_t>(value * 10 + (text[at] - '0'), int64_t{1} << 40);
  return negative ? -value : value;
}

}  // namespace

// Names reach this test through addCheck after get_directory has qualified them, so two spellings
// that qualify to the same text count as one directory. The position stays -1 in both outcomes.
uint16_t DiskSpaceList::query_list_action(const void* item, int* position) {
  *position = -1;
  const auto* wanted = static_cast<const AG_DR_CHECK*>(item);
  for (unsigned short i = 0; i < count(); ++i) {
    if (std::strcmp(reinterpret_cast<const AG_DR_CHECK*>(this->item(i))->directory, wanted->directory) != 0) continue;
    vuut::MoraErrorBox(owner(), kDiskErrorTitle, kListedAlready);
    if (corbel::ListBox* list = listBox(); list != nullptr) {
      list->setFocus();
      // The list allows several selected lines, so the old selections are cleared first. Otherwise
      // a following Remove would take them along with the line shown here.
      for (const int line : list->selections()) list->select(line, false);
      list->select(i);
    }
    return 0;
  }
  return 2;
}

int DiskSpaceList::display_in_list(const void* item, uint16_t action, int position) {
  corbel::ListBox* list = listBox();
  if (list == nullptr) return -1;
  const auto* check = static_cast<const AG_DR_CHECK*>(item);
  // Action 1 replaces a line: the old one is removed and the new one inserted at the same
  // position. Other actions just insert.
  if (action == 1) list->removeItem(position);
  std::string unit = corbel::app_text(kUnitText);
  // The length is bounded by the array size, so a directory that fills its array without a
  // terminator is not read past the end.
  std::string directory(check->directory, strnlen(check->directory, sizeof check->directory));
  // Room for the three parts at their widest: each column cut or padded
  // by display width, then the next part appended.
  std::string line(kDirectoryColumn * 4 + unit.size() + directory.size() + 32, '\0');
  // Left-justified in seven columns: 1500 becomes "1500" and three blanks. The largest allowed
  // figure has six digits, so a blank always separates it from the unit text.
  std::snprintf(line.data(), line.size(), "%-7ld", static_cast<long>(check->reqdspace));
  build_column_text(line.data(), unit.data(), kUnitColumns);
  build_column_text(line.data(), directory.data(), kDirectoryColumn);
  return list->insertItem(position, line.c_str());
}

// The ids come from the window's base, so with 15500 the OK button is 15512, the same number as
// DiskSpace::kOk.
DiskSpaceButtonBar::DiskSpaceButtonBar(uint16_t id, corbel::Window* parent, uint16_t base)
    : corbel::ISetCanvas(id, parent),
      ok_(static_cast<uint16_t>(base + kOkButton), this, corbel::app_text(11008), corbel::IPushButton::defaultButton),
      cancel_(static_cast<uint16_t>(base + kCancelButton), this, corbel::app_text(11009)),
      help_(static_cast<uint16_t>(base + kHelpButton), this, corbel::app_text(11010), corbel::IPushButton::helpButton) {
  // OK begins the group and the other two join it, each with a tab stop of its own.
  ok_.setGroupAndTab(true, true);
  cancel_.setGroupAndTab(false, true);
  help_.setGroupAndTab(false, true);
}

// Member order matters here: C++ builds members as declared, and each canvas is passed as parent
// to the controls after it. A control moved above its canvas would receive the address of an
// object not yet constructed.
struct DiskSpace::Controls {
  Controls(DiskSpace* frame, uint16_t base)
      : clientCanvas(kClientId, frame),
        entryGroup(id(base, kEntryGroup), &clientCanvas, corbel::app_text(kDiskTitle)),
        directoryLabel(id(base, kDirectoryLabel), &entryGroup, corbel::app_text(11002)),
        directoryField(id(base, kDirectory), &entryGroup, kDirectoryLimit),
        sizeLabel(id(base, kSizeLabel), &entryGroup, corbel::app_text(11004)),
        sizeRow(id(base, kSizeRow), &entryGroup),
        sizeField(id(base, kSize), &sizeRow, kUnitColumns),
        unitLabel(id(base, kUnitLabel), &sizeRow, corbel::app_text(11007)),
        actionRow(id(base, kActionRow), &entryGroup),
        calculateButton(id(base, kCalculate), &actionRow, corbel::app_text(11006)),
        addButton(id(base, kAdd), &actionRow, corbel::app_text(11005)),
        listGroup(id(base, kListGroup), &clientCanvas),
        listLabel(id(base, kListLabel), &listGroup, corbel::app_text(11001)),
        diskCheckBox(id(base, kCheckList), &listGroup, true),
        removeButton(id(base, kRemove), &listGroup, corbel::app_text(11003)),
        buttonBar(id(base, kButtonBar), &clientCanvas, base) {
    int row = 1;
    // Stacks five parts in rows 1 to 5 of one column. The size field with its unit, and Calculate
    // with Add, are children of two set canvases, so just those canvases are given cells.
    for (corbel::Window* w : std::initializer_list<corbel::Window*>{&directoryLabel, &directoryField, &sizeLabel,
                                                                   &sizeRow, &actionRow})
      entryGroup.addToCell(w, 1, row++);
    listGroup.addToCell(&listLabel, 1, 1).addToCell(&diskCheckBox, 1, 2).addToCell(&removeButton, 1, 3);
    // The entry group sits in column 2 and the list group in column 4, with column 3 as the gap.
    // The button bar starts in column 2 of row 9 and spans three columns, so it runs under both
    // groups.
    clientCanvas.addToCell(&entryGroup, 2, 2, 1, 4).addToCell(&listGroup, 4, 2, 1, 4).addToCell(&buttonBar, 2, 9, 3, 1);
    const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
    clientCanvas.setColumnWidth(4, cell.width);
    for (const int r : {1, 2, 3, 10}) clientCanvas.setRowHeight(r, cell.height);
    diskCheckBox.setMinimumSize(corbel::Size{250, 140});
    sizeField.setMinimumSize(corbel::Size{100, 25});
    buttonBar.setMinimumSize(corbel::Size{330, 50});
    calculateButton.setGroupAndTab(true, true);
    addButton.setGroupAndTab(false, true);
    removeButton.setGroupAndTab(true, true);
  }
  static uint16_t id(uint16_t base, DiskOffset offset) { return static_cast<uint16_t>(base + offset); }

  corbel::IMultiCellCanvas clientCanvas;
  corbel::IMultiCellCanvas entryGroup;
  corbel::IStaticText directoryLabel;
  corbel::IEntryField directoryField;
  corbel::IStaticText sizeLabel;
  corbel::ISetCanvas sizeRow;
  corbel::IEntryField sizeField;
  corbel::IStaticText unitLabel;
  corbel::ISetCanvas actionRow;
  corbel::IPushButton calculateButton;
  corbel::IPushButton addButton;
  corbel::IMultiCellCanvas listGroup;
  corbel::IStaticText listLabel;
  corbel::ListBox diskCheckBox;
  corbel::IPushButton removeButton;
  DiskSpaceButtonBar buttonBar;
};

// The window's buttons and its system close.
class DiskSpace::Commands : public corbel::CommandHandler {
 public:
  Commands(DiskSpace& window, uint16_t base) : window_(window), base_(base) {}

 protected:
  bool command(corbel::Event& event) override {
    // Subtracting the base lets the cases use the DiskOffset values: 15510 less 15500 is 10, which
    // is kCalculate.
    switch (event.id() - base_) {
      case kCalculate: window_.calculate(); return true;
      case kAdd: window_.addCheck(); return true;
      case kRemove: window_.removeChecks(); return true;
      case kOkButton:
        // Saving comes before the dismissal, and Cancel and the system close skip it. That is the
        // whole difference between keeping and dropping the edits.
        window_.saveDiskSpaceData();
        window_.dismiss(kOk);
        return true;
      case kCancelButton: window_.dismiss(kCancel); return true;
      // The help itself is asked by the button's help style.
      case kHelpButton: return true;
      default: return false;
    }
  }
  bool systemCommand(corbel::Event& event) override {
    if (event.id() != corbel::kSysClose) return false;
    window_.dismiss(kCancel);
    return true;
  }

 private:
  DiskSpace& window_;
  int base_;
};

// Calculate and Add are on exactly while the directory field holds text.
class DiskSpace::Enabler : public corbel::EditHandler {
 public:
  // Runs follow once at construction, so the buttons match the field before the first edit event
  // arrives.
  explicit Enabler(Controls& controls) : controls_(controls) { follow(); }

 protected:
  bool edit(corbel::Event&) override {
    follow();
    // Returns false because the handler just watches; the edit is not claimed as handled.
    return false;
  }

 private:
  void follow() {
    const bool filled = !controls_.directoryField.text().empty();
    controls_.calculateButton.enable(filled);
    controls_.addButton.enable(filled);
  }
  Controls& controls_;
};

DiskSpace::DiskSpace(ag_summary* generalPart, uint16_t objectCount, uint16_t id, corbel::Frame* owner)
    : corbel::IFrameWindow(id),
      controls_(std::make_unique<Controls>(this, id)),
      generalPart_(generalPart),
      objectList_(generalPart != nullptr ? generalPart->moh_array : nullptr),
      objectCount_(objectList_ != nullptr ? objectCount : 0),
      diskChecks_(this) {
  Controls& c = *controls_;
  setTitleText(defaultTitle());
  corbel::frame_set_dialog_border(*this);
  if (owner != nullptr) corbel::frame_set_owner(*this, *owner);
  infoArea_ = std::make_unique<corbel::IInfoArea>(*this, Controls::id(id, kInfoArea), 2);
  infoArea_->setLineOffset(kFlyOverOffset).setDefaultText(kInactiveLine);
  setClient(&c.clientCanvas);
  commands_ = std::make_unique<Commands>(*this, id);
  commands_->handleEventsFor(this);
  diskChecks_.setListBox(&c.diskCheckBox);
  // The array pointer and its count are taken together or not at all, so a null array never goes
  // with a nonzero count.
  const bool held = generalPart != nullptr && generalPart->dsr_array != nullptr;
  diskChecks_.init_array(held ? generalPart->dsr_array : nullptr,
                         held ? generalPart->header.numdiskchecks : uint16_t{0}, "DiskSpace");
  // The help window of the nearest owner that has one (the notebook's is
  // its owner's).
  corbel::IHelpWindow* help = nullptr;
  // Climbs from the owner through its own owners and stops at the first frame with a help window.
  // If none has one, help stays null and the window is left without.
  for (corbel::Frame* f = owner; f != nullptr && help == nullptr; f = corbel::frame_owner(*f))
    help = corbel::IHelpWindow::of(*f);
  if (help != nullptr) help->serve(*this);
  sizeToClientMinimum(1.0, 1.0);
  enabler_ = std::make_unique<Enabler>(c);
  enabler_->handleEventsFor(&c.directoryField);
}

DiskSpace::~DiskSpace() {
  // Handlers are detached while the field and frame they watch still exist. The client is cleared
  // as well because the canvas lives in controls_, and members are destroyed before the frame base
  // class, which would otherwise still refer to it.
  enabler_->stopHandlingEventsFor(&controls_->directoryField);
  commands_->stopHandlingEventsFor(this);
  infoArea_.reset();
  setClient(nullptr);
  diskChecks_.setListBox(nullptr);
}

std::string DiskSpace::defaultTitle() { return corbel::app_text(kDiskTitle); }

void DiskSpace::initializePart(int keepInformationArea) {
  Controls& c = *controls_;
  // The information area may be gone, as after an earlier call with 0, hence the null test.
  // Notification is enabled before readyId is sent.
  for (corbel::INotifier* part : std::initializer_list<corbel::INotifier*>{
           this, &c.clientCanvas, &c.entryGroup, &c.listGroup, infoArea_.get()})
    if (part != nullptr) part->enableNotification();
  notifyObservers(readyId);
  if (keepInformationArea != 0 || infoArea_ == nullptr) return;
  infoArea_.reset();
  sizeToClientMinimum(1.0, 1.0);
}

bool DiskSpace::get_directory(AG_DR_CHECK& check) {
  const std::string typed = controls_->directoryField.text();
  // A name as long as the array is refused too, since one byte is needed for the terminator.
  if (typed.size() >= sizeof check.directory) return false;
  char name[sizeof check.directory] = {};
  std::memcpy(name, typed.data(), typed.size());
  // Qualifying works on a local buffer, so on failure the caller's check keeps what it held.
  if (co_qualify_fnam(sw_task_context, name) != 0) return false;
  std::memcpy(check.directory, name, sizeof name);
  return true;
}

void DiskSpace::calculate() {
  AG_DR_CHECK check{};
  if (!get_directory(check)) return;
  // Puts the qualified name back in the field, so the user sees which directory the figure belongs
  // to.
  controls_->directoryField.setText(check.directory);
  calc_diskspace(check.directory);
}

void DiskSpace::calc_diskspace(const char* directory) {
  CO_CTX ctx = sw_task_context;
  uint16_t expanded = 0;
  // Expansion must come first, because the size walk runs over the expanded objects. If it fails
  // the walk is skipped, but the clearing below still happens, and the size field keeps its old
  // text.
  uint16_t rc = uc_ag_expand_moh(ctx, objectCount_, objectList_, &expanded, nullptr, 0, 0);
  uint64_t total = 0;
  if (rc == 0) rc = calc_moh_list_size(ctx, directory, total, objectList_, objectCount_, false);
  // The record keeps no generated objects, whatever came of the measuring.
  uc_ag_clear_moh(ctx, objectCount_, objectList_);
  if (rc != 0) {
    vuut::MoraErrorBox(this, kDiskErrorTitle, kNotMeasured);
    return;
  }
  // Rounds up: 1 byte and 1024 bytes both give 1, 1025 gives 2, and 0 stays 0. The limit of
  // 999,999 is reached at 1,023,998,976 bytes, and one byte more gives 1,000,000 and the range
  // message.
  uint64_t kilobytes = (total + 1023) / 1024;
  if (kilobytes > SWP_DISK_MAX_KB) {
    vuut::MoraErrorBox(this, kDiskErrorTitle, kSizeRange);
    controls_->directoryField.setFocus();
    kilobytes = SWP_DISK_MAX_KB;
  }
  controls_->sizeField.setText(std::to_string(kilobytes));
}

void DiskSpace::addCheck() {
  AG_DR_CHECK check{};
  if (!get_directory(check)) return;
  Controls& c = *controls_;
  const int64_t size = typed_number(c.sizeField.text());
  // Zero has its own message; a negative or too large figure shares the range one. An empty field
  // reads as 0, while "-5" and "1000000" are out of range. The size is still 64 bits wide here, so
  // the later narrowing to 32 bits loses nothing.
  if (size == 0 || size < 0 || size > SWP_DISK_MAX_KB) {
    vuut::MoraErrorBox(this, kDiskErrorTitle, size == 0 ? kSizeZero : kSizeRange);
    c.sizeField.setFocus();
    return;
  }
  check.reqdspace = static_cast<uint32_t>(size);
  if (diskChecks_.add_item(&check) == 0) {
    c.sizeField.setText("");
    c.directoryField.setText("");
    c.directoryField.setFocus();
  }
  c.directoryField.setText(check.directory);
  calc_diskspace(check.directory);
}

// The record's counts do not change here; they follow when OK runs saveDiskSpaceData.
void DiskSpace::removeChecks() { diskChecks_.del_selected(); }

void DiskSpace::saveDiskSpaceData() {
  if (generalPart_ == nullptr) return;
  CO_CTX ctx = sw_task_context;
  // The old array is released before its pointer is overwritten, or it would be lost. A later save
  // frees the array stored below through the same call, so that array must come from the matching
  // allocator.
  if (generalPart_->dsr_array != nullptr) co_free_int(ctx, generalPart_->dsr_array, "saveDiskSpaceData");
  void* array = nullptr;
  unsigned short n = 0;
  diskChecks_.result(&array, sizeof array, &n, 0);
  generalPart_->dsr_array = static_cast<AG_DR_CHECK*>(array);
  // Both counts are set along with the pointer. The constructor reads numdiskchecks when the
  // window is next opened, so it has to agree with the array.
  generalPart_->dsr_count = n;
  generalPart_->header.numdiskchecks = n;
}

// Needs the objects page to exist already, as the button is a child of that page's canvas.
void SWPConfigurationNotebook::addDiskSpaceButton() {
  diskSpaceButton_ =
      std::make_unique<corbel::IPushButton>(ctl(kDiskSpaceButtonOffset), objectsPage_->canvas(), corbel::app_text(kDiskSpaceButtonText));
  diskSpaceButton_->setGroupAndTab(false, true);
  objectsPage_->canvas()->addToCell(diskSpaceButton_.get(), 11, 18);
}

bool SWPConfigurationNotebook::diskSpaceCommand(int offset) {
  // Returns false for any other offset, and also while the button has not been created, so the
  // caller can try the command elsewhere.
  if (offset != kDiskSpaceButtonOffset || diskSpaceButton_ == nullptr) return false;
  showDiskSpace();
  return true;
}

void SWPConfigurationNotebook::showDiskSpace() {
  // The window measures the objects as the page shows them now.
  saveObjectsPage();
  auto* general = static_cast<ag_summary*>(record_->drv_summary);
  // A record without a general part still opens the window, with no objects and no checks, and OK
  // then saves nothing.
  DiskSpace window(general, general != nullptr ? general->header.numobjects : uint16_t{0}, DiskSpace::kWindowId, this);
  window.initializePart(infoAreaFlag_);
  window.setFocus();
  // The modal result is not needed, since the window writes the record itself on OK. The window is
  // a local object and is destroyed once the modal run returns.
  window.showModally();
}
